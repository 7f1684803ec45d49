#include "tarn/pc/machine.h"

#include <time.h>

#include "tarn/pc/bios.h"
#include "tarn/pc/dos_services.h"
#include "tarn/pc/extended_serial.h"
#include "tarn/pc/pc_state.h"
#include "tarn/pc/pic.h"
#include "tarn/pc/uart.h"
#include "tarn/platform/host_calls.h"

namespace tarn {

namespace pc {

PcState Pc;

namespace {

// The host's real-time clock while the virtual clock is in use: the system
// clock (platform/clock.h) reads the machine's time through it. Every other
// clock (the steady one, the file times' coarse one) is still the host's.
int VirtualClockRead(clockid_t clock, struct timespec* now) {
  if (clock != CLOCK_REALTIME) return Pc.Clock.HostRead(clock, now);
  const int64_t at = Pc.Clock.EpochMicroseconds;
  now->tv_sec = static_cast<time_t>(at / 1'000'000);
  now->tv_nsec = static_cast<long>(at % 1'000'000) * 1000;
  return 0;
}

int64_t SteadyMicroseconds() {
  timespec now{};
  platform::Host.clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
}

// Everything back to power-on but the clock, which the machine's owner chose.
void PowerOn() {
  CloseDosHandles();
  const VirtualClock clock = Pc.Clock;
  Pc = PcState{};
  Pc.Clock = clock;
  Pc.PoweredOn = true;
  Pc.InService = true;  // nothing may act while the machine is rebuilt
  PowerOnPic();
  PowerOnBios();
  PowerOnDosServices();
  Pc.InService = false;
}

// One service step: a few interrupts' worth of the devices' work, as much as
// happens between two steps of the program.
constexpr int kRoundsPerStep = 16;

// Rounds of the devices' work; each round delivers at most one interrupt.
// Returns the number of rounds in which an interrupt was served.
int RunRounds(int rounds) {
  if (!Pc.PoweredOn) PowerOn();
  if (Pc.InService) return 0;
  Pc.InService = true;
  int served = 0;
  for (int round = 0; round < rounds; ++round) {
    const uint32_t before = EndOfInterruptCount();
    ServiceUarts();
    ServiceExtendedPorts();
    Pc.InService = false;
    DeliverPendingInterrupts();
    Pc.InService = true;
    if (EndOfInterruptCount() == before) break;
    ++served;
  }
  Pc.InService = false;
  return served;
}

}  // namespace

void ResetPc() {
  UseRealClock();
  PowerOn();
}

void ServiceHardware() {
  RunRounds(kRoundsPerStep);
}

void RunUntilIdle() {
  RunRounds(1 << 20);
}

void PcSleepMilliseconds(int milliseconds) {
  // What the line has queued for the host leaves before the wait, not after it.
  PumpUartPeers();
  PumpExtendedPeers();
  if (milliseconds > 0) {
    if (Pc.Clock.InUse) {
      AdvanceVirtualClockMicroseconds(static_cast<int64_t>(milliseconds) * 1000);
    } else {
      platform::SleepMilliseconds(milliseconds);
    }
  }
  ServiceHardware();
}

void UseVirtualClock(const platform::LocalTime& start) {
  tm parts{};
  parts.tm_year = start.Year - 1900;
  parts.tm_mon = start.Month - 1;
  parts.tm_mday = start.Day;
  parts.tm_hour = start.Hour;
  parts.tm_min = start.Minute;
  parts.tm_sec = start.Second;
  parts.tm_isdst = -1;  // the local time as the host's zone has it on that day
  // Put in again if a test has since replaced the entry with one of its own.
  if (platform::Host.clock_gettime != VirtualClockRead) {
    Pc.Clock.HostRead = platform::Host.clock_gettime;
    platform::Host.clock_gettime = VirtualClockRead;
  }
  Pc.Clock.InUse = true;
  Pc.Clock.EpochMicroseconds =
      static_cast<int64_t>(mktime(&parts)) * 1'000'000 + static_cast<int64_t>(start.Fraction * 1e6);
}

void UseRealClock() {
  if (!Pc.Clock.InUse) return;
  // A test that has since put in entries of its own keeps them.
  if (platform::Host.clock_gettime == VirtualClockRead) {
    platform::Host.clock_gettime = Pc.Clock.HostRead;
  }
  Pc.Clock = VirtualClock{};
}

bool VirtualClockInUse() {
  return Pc.Clock.InUse;
}

int64_t MachineMicroseconds() {
  return Pc.Clock.InUse ? Pc.Clock.EpochMicroseconds : SteadyMicroseconds();
}

void AdvanceVirtualClockMicroseconds(int64_t microseconds) {
  if (!Pc.Clock.InUse || microseconds <= 0) return;
  Pc.Clock.EpochMicroseconds += microseconds;
}

}  // namespace pc

}  // namespace tarn
