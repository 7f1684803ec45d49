// The machine as a whole: one reset for all of its state, and its clocks
// read through the host-call table.
#include "tarn/pc/machine.h"

#include <gtest/gtest.h>
#include <time.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tarn/pc/bios.h"
#include "tarn/pc/cpu.h"
#include "tarn/pc/dos_services.h"
#include "tarn/pc/extended_serial.h"
#include "tarn/pc/fossil.h"
#include "tarn/pc/io_ports.h"
#include "tarn/pc/memory.h"
#include "tarn/pc/pic.h"
#include "tarn/pc/serial_peer.h"
#include "tarn/pc/uart.h"
#include "tarn/platform/clock.h"
#include "tarn/platform/host_calls.h"

namespace tarn {

namespace pc {
namespace {

class MachineTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetPc(); }
  void TearDown() override {
    platform::Host = platform::RealHostCalls();
    ResetPc();
  }
};

int closes = 0;
int CountedClose(int fd) {
  ++closes;
  return platform::RealHostCalls().close(fd);
}

void ProgramRoutine(Registers&) {}

// Every device is left as a program leaves it; one reset must take all of
// it back, or the next test (or the next caller) meets the last one's machine.
TEST_F(MachineTest, ResetPcPutsEveryDeviceBackToPowerOn) {
  const std::filesystem::path file = std::filesystem::temp_directory_path() / "tpurg_reset.bin";
  std::ofstream(file) << "x";
  const FarAddress iret = ReadVector(0x00);

  SerialPeer peer;
  AttachUart(0x3F8, 4, &peer);
  PortOut(0x3FB, 0x03);
  PortOut(kPicMaskPort, 0x00);
  InstallEmulatedFossil({0x3F8});
  Registers r;
  r.AX = 0x0400;
  CallInterrupt(0x14, r);
  InstallEmulatedExtendedDriver(2);
  r.AX = 0x0E41;
  CallInterrupt(0x10, r);
  r.AX = 0x1000;
  CallInterrupt(0x15, r);
  CopyToMemory(kTransferArea, file.string() + std::string(1, '\0'));
  r.AX = 0x3D40;
  r.DS = kTransferArea.Segment;
  r.DX = kTransferArea.Offset;
  CallInterrupt(0x21, r);
  ASSERT_FALSE(r.Carry);
  WriteVector(0x60, RegisterRoutine(ProgramRoutine, 0x3000));
  WriteMemoryByte({0x4000, 0}, 0x5A);
  DisableInterrupts();
  ASSERT_EQ(OpenDosHandleCount(), 1);

  closes = 0;
  platform::Host.close = CountedClose;
  ResetPc();
  EXPECT_EQ(closes, 1) << "the file the program held through DOS goes back to the host";
  platform::Host = platform::RealHostCalls();

  EXPECT_EQ(OpenDosHandleCount(), 0);
  EXPECT_EQ(UartPeer(0x3F8), nullptr);
  EXPECT_EQ(UartAt(0x3F8), nullptr);
  EXPECT_EQ(PortIn(0x3FB), 0xFF) << "the UART's ports are free again";
  EXPECT_EQ(PicMask(), 0xB8);
  EXPECT_EQ(PicRequests(), 0);
  EXPECT_EQ(PicInService(), 0);
  EXPECT_EQ(EmulatedExtendedPort(0), nullptr);
  EXPECT_TRUE(EmulatedFossilCalls().Functions.empty());
  EXPECT_EQ(EmulatedFossilCalls().Initialised, 0u);
  EXPECT_EQ(TeletypeOutput(), "");
  EXPECT_EQ(TimeSliceReleaseCount(), 0u);
  EXPECT_EQ(InterruptCallCount(0x21), 0u);
  EXPECT_TRUE(InterruptsEnabled());
  EXPECT_EQ(ReadMemoryByte({0x4000, 0}), 0);
  EXPECT_EQ(ReadVector(0x60), iret);
  EXPECT_EQ(ReadVector(0x14), iret) << "no serial driver on INT 14h";
  EXPECT_EQ(RoutineAt(FarAddress{0x3000, 0x0100}), nullptr);
  EXPECT_NE(ReadVector(0x10), iret) << "the BIOS's video service is back";
  EXPECT_NE(ReadVector(0x21), iret) << "DOS is back";
  std::filesystem::remove(file);
}

timespec FakeNow(int64_t seconds, long nanoseconds) {
  timespec t{};
  t.tv_sec = static_cast<time_t>(seconds);
  t.tv_nsec = nanoseconds;
  return t;
}

int fake_clock_reads = 0;
clockid_t fake_clock_last = -1;
int FakeClock(clockid_t clock, timespec* now) {
  ++fake_clock_reads;
  fake_clock_last = clock;
  *now = FakeNow(4000, 250'000'000);
  return 0;
}

// The machine's and the host ends' timing come from the table's clock entry,
// so a test can set the time the modem's guard times and the flushes see.
TEST_F(MachineTest, TheMachinesClocksAreReadThroughTheHostCalls) {
  platform::Host.clock_gettime = FakeClock;
  fake_clock_reads = 0;
  EXPECT_EQ(MachineMicroseconds(), 4'000'250'000);
  EXPECT_EQ(fake_clock_last, CLOCK_MONOTONIC);
  EXPECT_EQ(HostMicroseconds(), 4'000'250'000);
  EXPECT_EQ(fake_clock_reads, 2);
}

// The virtual clock is the host's real-time entry while it is in use: what
// reads the wall clock sees the machine's time, any other clock is still the
// entry it stands in for, and the real clock puts exactly that entry back.
TEST_F(MachineTest, VirtualClockStandsInForTheRealTimeEntryOnly) {
  platform::Host.clock_gettime = FakeClock;
  UseVirtualClock({2024, 7, 9, 13, 14, 15, 0.25});
  EXPECT_NE(platform::Host.clock_gettime, FakeClock);
  timespec now{};
  ASSERT_EQ(platform::Host.clock_gettime(CLOCK_REALTIME, &now), 0);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  EXPECT_EQ(local.tm_year + 1900, 2024);
  EXPECT_EQ(local.tm_mon + 1, 7);
  EXPECT_EQ(local.tm_mday, 9);
  EXPECT_EQ(local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec, 13 * 3600 + 14 * 60 + 15);
  EXPECT_EQ(now.tv_nsec, 250'000'000);

  fake_clock_reads = 0;
  platform::Host.clock_gettime(CLOCK_MONOTONIC, &now);
  EXPECT_EQ(fake_clock_reads, 1);
  EXPECT_EQ(now.tv_sec, 4000);
  EXPECT_EQ(HostMicroseconds(), 4'000'250'000) << "the host ends keep the steady clock";

  const int64_t before = MachineMicroseconds();
  PcSleepMilliseconds(1500);
  EXPECT_EQ(MachineMicroseconds() - before, 1'500'000);
  const platform::LocalTime later = platform::CurrentLocalTime();
  EXPECT_EQ(later.Hour * 3600 + later.Minute * 60 + later.Second, 13 * 3600 + 14 * 60 + 16);
  EXPECT_NEAR(later.Fraction, 0.75, 1e-6);

  UseRealClock();
  EXPECT_FALSE(VirtualClockInUse());
  EXPECT_EQ(platform::Host.clock_gettime, FakeClock);

  // A reset gives the entry back too; one a test put in meanwhile stays.
  UseVirtualClock({2024, 7, 9, 13, 14, 15, 0});
  ResetPc();
  EXPECT_EQ(platform::Host.clock_gettime, FakeClock);
  UseVirtualClock({2024, 7, 9, 13, 14, 15, 0});
  platform::Host.clock_gettime = platform::RealHostCalls().clock_gettime;
  UseRealClock();
  EXPECT_EQ(platform::Host.clock_gettime, platform::RealHostCalls().clock_gettime);

  // Set again after a test put the real entries back, it stands in again.
  UseVirtualClock({2024, 7, 9, 13, 14, 15, 0});
  platform::Host = platform::RealHostCalls();
  UseVirtualClock({2030, 1, 2, 3, 4, 5, 0});
  EXPECT_EQ(platform::CurrentLocalTime().Year, 2030);
  UseRealClock();
  EXPECT_EQ(platform::Host.clock_gettime, platform::RealHostCalls().clock_gettime);
}

}  // namespace
}  // namespace pc

}  // namespace tarn
