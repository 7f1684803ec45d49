#include "pc/machine.h"

#include <chrono>
#include <ctime>

#include "pc/bios.h"
#include "pc/cpu.h"
#include "pc/dos_services.h"
#include "pc/extended_serial.h"
#include "pc/io_ports.h"
#include "pc/memory.h"
#include "pc/pic.h"
#include "pc/uart.h"

namespace tarn {

namespace pc {
namespace {

struct VirtualClock {
  bool in_use = false;
  int64_t epoch_microseconds = 0;  // of the local date and time, counted as UTC
};

VirtualClock& Clock() {
  static VirtualClock clock;
  return clock;
}

bool& PoweredOn() {
  static bool powered_on = false;
  return powered_on;
}

bool& InService() {
  static bool in_service = false;
  return in_service;
}

void PublishClock() {
  const int64_t whole = Clock().epoch_microseconds / 1'000'000;
  const time_t seconds = static_cast<time_t>(whole);
  tm parts{};
  gmtime_r(&seconds, &parts);
  platform::LocalTime now{};
  now.Year = parts.tm_year + 1900;
  now.Month = parts.tm_mon + 1;
  now.Day = parts.tm_mday;
  now.Hour = parts.tm_hour;
  now.Minute = parts.tm_min;
  now.Second = parts.tm_sec;
  now.Fraction = static_cast<double>(Clock().epoch_microseconds % 1'000'000) / 1e6;
  platform::SetClockForTesting(now);
}

void PowerOn() {
  PoweredOn() = true;
  InService() = true;  // nothing may act while the machine is rebuilt
  DetachAllUarts();
  RemoveEmulatedExtendedDriver();
  ReleaseAllPorts();
  ClearMemory();
  ResetCpu();
  ResetPic();
  ResetBios();
  ResetDosServices();
  InService() = false;
}

// One service step: a few interrupts' worth of the devices' work, as much as
// happens between two steps of the program.
constexpr int kRoundsPerStep = 16;

// Rounds of the devices' work; each round delivers at most one interrupt.
// Returns the number of rounds in which an interrupt was served.
int RunRounds(int rounds) {
  if (!PoweredOn()) PowerOn();
  if (InService()) return 0;
  InService() = true;
  int served = 0;
  for (int round = 0; round < rounds; ++round) {
    const uint32_t before = EndOfInterruptCount();
    ServiceUarts();
    ServiceExtendedPorts();
    InService() = false;
    DeliverPendingInterrupts();
    InService() = true;
    if (EndOfInterruptCount() == before) break;
    ++served;
  }
  InService() = false;
  return served;
}

}  // namespace

void ResetPc() {
  PowerOn();
  UseRealClock();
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
    if (Clock().in_use) {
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
  Clock().in_use = true;
  Clock().epoch_microseconds =
      static_cast<int64_t>(timegm(&parts)) * 1'000'000 + static_cast<int64_t>(start.Fraction * 1e6);
  PublishClock();
}

void UseRealClock() {
  if (!Clock().in_use) return;
  Clock().in_use = false;
  platform::SetClockForTesting(std::nullopt);
}

bool VirtualClockInUse() {
  return Clock().in_use;
}

int64_t MachineMicroseconds() {
  if (Clock().in_use) return Clock().epoch_microseconds;
  using namespace std::chrono;
  return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

void AdvanceVirtualClockMicroseconds(int64_t microseconds) {
  if (!Clock().in_use || microseconds <= 0) return;
  Clock().epoch_microseconds += microseconds;
  PublishClock();
}

}  // namespace pc

}  // namespace tarn
