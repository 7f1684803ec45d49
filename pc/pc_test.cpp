// The emulated PC's pieces as a program meets them: ports, controller,
// vectors, UART, the DOS and BIOS services and the two serial drivers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tarn/pc/bios.h"
#include "tarn/pc/cpu.h"
#include "tarn/pc/dos_services.h"
#include "tarn/pc/extended_serial.h"
#include "tarn/pc/fossil.h"
#include "tarn/pc/io_ports.h"
#include "tarn/pc/machine.h"
#include "tarn/pc/memory.h"
#include "tarn/pc/pic.h"
#include "tarn/pc/pty_peer.h"
#include "tarn/pc/serial_peer.h"
#include "tarn/pc/uart.h"
#include "tarn/platform/host_calls.h"

namespace tarn {

namespace pc {
namespace {

// The emulated PC is global state, so each test starts and ends with a reset. The real host calls
// go back first in TearDown, so a test that stops half-way cannot leave its replacement calls to
// the next one.
class PcTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetPc(); }
  void TearDown() override {
    platform::Host = platform::RealHostCalls();
    ResetPc();
  }
};

// DOS opens `path` for reading, sharing it with anyone (3D40h), the name in the transfer area.
Registers DosOpen(const std::string& path) {
  // DOS reads a file name up to a zero byte. A std::string's length leaves out its own terminator,
  // so one is appended explicitly.
  CopyToMemory(kTransferArea, path + std::string(1, '\0'));
  Registers r;
  r.AX = 0x3D40;
  r.DS = kTransferArea.Segment;
  r.DX = kTransferArea.Offset;
  CallInterrupt(0x21, r);
  return r;
}

// A global, because the registered routine is a plain function with no context. A test that uses
// it sets it to zero first.
int handler_calls = 0;
void CountingHandler(Registers&) {
  ++handler_calls;
  PortIn(0x3F8);        // take the byte: the IRQ line falls
  // Without this write the in-service bit of IRQ 4 would stay set and hold back later requests of
  // the same or a lower priority.
  PortOut(0x20, 0x20);  // end of interrupt
}

TEST_F(PcTest, EmptyBusReadsFF) {
  EXPECT_EQ(PortIn(0x123), 0xFF);
}

TEST_F(PcTest, VectorsThroughDos) {
  const FarAddress handler = RegisterRoutine(CountingHandler, 0x1234);
  Registers r;
  // AH=25h sets a vector and AL=0Ch names it: base 08h plus IRQ 4. Each table entry takes four
  // bytes, so this one starts at 0Ch * 4 = 30h, offset word first and segment at 32h.
  r.AX = 0x250C;
  r.DS = handler.Segment;
  r.DX = handler.Offset;
  CallInterrupt(0x21, r);
  EXPECT_EQ(ReadVector(0x0C), handler);
  EXPECT_EQ(ReadMemoryWord({0, 0x30}), handler.Offset) << "the table lives at 0000:0000";
  EXPECT_EQ(ReadMemoryWord({0, 0x32}), handler.Segment);
  r = Registers{};
  // AH=35h reads the vector back into ES:BX, so the round trip is checked through DOS as well as
  // in memory.
  r.AX = 0x350C;
  CallInterrupt(0x21, r);
  EXPECT_EQ(r.ES, handler.Segment);
  EXPECT_EQ(r.BX, handler.Offset);
}

// Opens one gate at a time with the bytes already waiting, so that each zero count can be blamed
// on the gates still shut.
TEST_F(PcTest, UartInterruptNeedsEnableOut2MaskAndFlag) {
  SerialPeer peer;
  AttachUart(0x3F8, 4, &peer);
  handler_calls = 0;
  WriteVector(0x0C, RegisterRoutine(CountingHandler, 0x1234));
  PeerSend(peer, "ab");
  RunUntilIdle();
  EXPECT_EQ(handler_calls, 0) << "interrupt enable off";
  PortOut(0x3F9, 0x01);
  RunUntilIdle();
  EXPECT_EQ(handler_calls, 0) << "OUT2 off";
  PortOut(0x3FC, 0x08);
  RunUntilIdle();
  EXPECT_EQ(handler_calls, 0) << "IRQ 4 masked at power-on";
  DisableInterrupts();
  // EFh clears bit 4 of the mask, which is IRQ 4. The interrupt flag goes off beforehand because
  // the service step runs at port accesses, and the unmasking write could otherwise deliver the
  // interrupt itself.
  PortOut(0x21, PicMask() & 0xEF);
  EXPECT_EQ(handler_calls, 0) << "interrupt flag clear";
  EnableInterrupts();
  RunUntilIdle();
  // Requests latch on a rising line only, so the second call proves that the line fell when 'a'
  // was read and rose again for 'b'.
  EXPECT_EQ(handler_calls, 2) << "once per byte";
  EXPECT_EQ(PicInService(), 0);
}

TEST_F(PcTest, UartRegisters) {
  SerialPeer peer;
  AttachUart(0x2F8, 3, &peer);
  // Bit 7 of the line-control register turns the first two ports into the divisor latch. The
  // divisor 0030h is 48, and 115200 / 48 = 2400. Writing 03h closes the latch; until then the 'Q'
  // below would land in the divisor instead of being transmitted.
  PortOut(0x2FB, 0x80);
  PortOut(0x2F8, 0x30);
  PortOut(0x2F9, 0x00);
  PortOut(0x2FB, 0x03);
  EXPECT_EQ(UartSpeed(0x2F8), 2400);
  PortOut(0x2F8, 'Q');
  EXPECT_EQ(PeerTakeReceived(peer), "Q");
  // Bits 5 and 6 of the line status say that the holding register and the transmitter are empty,
  // so the byte has left completely.
  EXPECT_EQ(PortIn(0x2FD) & 0x60, 0x60);
  peer.Carrier = false;
  peer.Cts = false;
  // In the modem status, 80h is carrier detect and 10h is clear to send, both read from the peer's
  // present state.
  EXPECT_EQ(PortIn(0x2FE) & 0x90, 0x00);
  peer.Carrier = true;
  peer.Cts = true;
  EXPECT_EQ(PortIn(0x2FE) & 0x90, 0x90);
  PortOut(0x2FC, 0x03);
  EXPECT_TRUE(peer.Dtr);
  EXPECT_TRUE(peer.Rts);
  PeerSend(peer, "z");
  // Bit 0 of the line status is data ready: set while 'z' waits, clear once the data port has been
  // read.
  EXPECT_EQ(PortIn(0x2FD) & 0x01, 0x01);
  EXPECT_EQ(PortIn(0x2F8), 'z');
  EXPECT_EQ(PortIn(0x2FD) & 0x01, 0x00);
}

TEST_F(PcTest, FileOpenSeekClose) {
  // The process id keeps test runs going on at the same time out of each other's directories.
  const std::string dir =
      std::filesystem::temp_directory_path() / ("pc_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir + "/five.bin") << "12345";
  // Asked for in capitals although the host file is in small letters: DOS names ignore case, so
  // the open has to find it.
  Registers r = DosOpen(dir + "/FIVE.BIN");
  ASSERT_FALSE(r.Carry);
  const uint16_t handle = r.AX;
  r = Registers{};
  // AH=42h with AL=02h seeks from the end. The offset in CX:DX is zero, so the new position
  // returned in DX:AX is the file's length, 5.
  r.AX = 0x4202;
  r.BX = handle;
  CallInterrupt(0x21, r);
  EXPECT_EQ(r.AX, 5);
  EXPECT_EQ(r.DX, 0);
  r = Registers{};
  r.AX = 0x3E00;
  r.BX = handle;
  CallInterrupt(0x21, r);
  EXPECT_FALSE(r.Carry);
  EXPECT_EQ(OpenDosHandleCount(), 0);
  r = DosOpen(dir + "/missing.bin");
  EXPECT_TRUE(r.Carry);
  // DOS tells a missing file (error 2) from a missing directory on the way to it (error 3).
  EXPECT_EQ(r.AX, 2);
  r = DosOpen(dir + "/nodir/missing.bin");
  EXPECT_TRUE(r.Carry);
  EXPECT_EQ(r.AX, 3);
  std::filesystem::remove_all(dir);
}

// The DOS services reach the host through the host-call table: an interrupted
// call is made again, and a refused open is DOS's "access denied".
int interrupted_opens = 0;
// Fails with EINTR on the first call and opens for real afterwards. One retried open therefore
// leaves the counter at 2.
int OpenInterruptedOnce(const char* path, int flags, mode_t mode) {
  if (interrupted_opens++ == 0) {
    errno = EINTR;
    return -1;
  }
  return platform::RealHostCalls().open(path, flags, mode);
}
int OpenRefused(const char*, int, mode_t) {
  errno = EACCES;
  return -1;
}

TEST_F(PcTest, FileOpenGoesThroughTheHostCalls) {
  const std::string dir =
      std::filesystem::temp_directory_path() / ("pc_host_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir + "/one.bin") << "1";
  interrupted_opens = 0;
  platform::Host.open = OpenInterruptedOnce;
  Registers r = DosOpen(dir + "/one.bin");
  EXPECT_FALSE(r.Carry) << "an interrupted open is made again";
  EXPECT_EQ(interrupted_opens, 2);
  EXPECT_EQ(OpenDosHandleCount(), 1);
  platform::Host.open = OpenRefused;
  r = DosOpen(dir + "/one.bin");
  EXPECT_TRUE(r.Carry);
  // EACCES from the host must come out as DOS error 5.
  EXPECT_EQ(r.AX, 5);
  platform::Host = platform::RealHostCalls();
  // The handle from the first open was never closed by the program, so the count falling from 1 to
  // 0 is the reset's work.
  ResetPc();
  EXPECT_EQ(OpenDosHandleCount(), 0);
  std::filesystem::remove_all(dir);
}

TEST_F(PcTest, TimeSliceAndUnknownSerialCalls) {
  Registers r;
  // INT 15h with AX=1000h gives up the rest of the time slice. The call is counted and AX comes
  // back unchanged.
  r.AX = 0x1000;
  CallInterrupt(0x15, r);
  EXPECT_EQ(r.AX, 0x1000);
  EXPECT_EQ(TimeSliceReleaseCount(), 1u);
  r = Registers{};
  // AH=04h is the FOSSIL initialise call, which a driver answers with 1954h; programs detect one
  // by that value.
  r.AX = 0x0400;
  CallInterrupt(0x14, r);
  EXPECT_NE(r.AX, 0x1954) << "no FOSSIL until one is installed";
}

TEST_F(PcTest, FossilPeekKeepsTheByte) {
  SerialPeer peer;
  AttachUart(0x3F8, 4, &peer);
  InstallEmulatedFossil({0x3F8});
  Registers r;
  // AH=0Ch peeks and gives FFFFh when nothing waits. The sequence is peek, peek, read (AH=02h),
  // peek: the read still finds 'k', and only after it does the peek report empty again.
  r.AX = 0x0C00;
  CallInterrupt(0x14, r);
  EXPECT_EQ(r.AX, 0xFFFF);
  PeerSend(peer, "k");
  r.AX = 0x0C00;
  CallInterrupt(0x14, r);
  EXPECT_EQ(r.AX, 'k');
  r.AX = 0x0200;
  CallInterrupt(0x14, r);
  EXPECT_EQ(r.AL(), 'k');
  r.AX = 0x0C00;
  CallInterrupt(0x14, r);
  EXPECT_EQ(r.AX, 0xFFFF);
}

TEST_F(PcTest, ExtendedDriverBlockWrite) {
  SerialPeer peer;
  InstallEmulatedExtendedDriver(1);
  EmulatedExtendedPort(0)->Peer = &peer;
  CopyToMemory(kTransferArea, "block");
  Registers r;
  // AH=0Eh writes a block: CX holds the count, 5 for "block", and ES:BX points at the bytes.
  r.AX = 0x0E00;
  r.CX = 5;
  r.ES = kTransferArea.Segment;
  r.BX = kTransferArea.Offset;
  CallInterrupt(0x14, r);
  EXPECT_EQ(PeerTakeReceived(peer), "block");
}

TEST_F(PcTest, PseudoTerminalCarrierFollowsTheTerminal) {
  SerialPeer peer;
  if (!OpenPtyPeer(peer)) GTEST_SKIP() << "the host has no pseudo-terminals";
  // PumpPeer rather than ServicePeer, which may skip its turn if the last service was under 200
  // microseconds ago and leave Carrier stale.
  PumpPeer(peer);
  EXPECT_FALSE(peer.Carrier) << "nobody at the other end yet";
  const int terminal = ::open(peer.PtyName.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  PumpPeer(peer);
  EXPECT_TRUE(peer.Carrier);
  ASSERT_EQ(::write(terminal, "hi", 2), 2);
  std::string got;
  // Tries up to 200 times with 5 ms between, about a second, as the host may take a moment to pass
  // the bytes on. PeerNextByte services the peer itself once its queue is empty.
  for (int i = 0; i < 200 && got.size() < 2; ++i) {
    if (auto b = PeerNextByte(peer)) {
      got.push_back(static_cast<char>(*b));
    } else {
      ::usleep(5000);
    }
  }
  EXPECT_EQ(got, "hi");
  PeerDeliver(peer, 'x');
  char c = 0;
  // PeerDeliver has already handed the byte to the host, and the line is raw, so the read needs no
  // newline to return.
  EXPECT_EQ(::read(terminal, &c, 1), 1);
  EXPECT_EQ(c, 'x');
  ::close(terminal);
  PumpPeer(peer);
  EXPECT_FALSE(peer.Carrier) << "the terminal hung up";
  ClosePtyPeer(peer);
}

TEST_F(PcTest, VirtualClockMovesOnlyWhenWaiting) {
  // Half a second before midnight on 28 February of a leap year: adding 1000 ms must give
  // 00:00:00.5 on the 29th, carrying through every field while keeping the fraction.
  UseVirtualClock({2024, 2, 28, 23, 59, 59, 0.5});
  const double before = platform::SecondsSinceMidnight();
  EXPECT_EQ(platform::SecondsSinceMidnight(), before);
  PcSleepMilliseconds(1000);
  const platform::LocalTime now = platform::CurrentLocalTime();
  EXPECT_EQ(now.Month, 2);
  EXPECT_EQ(now.Day, 29);
  EXPECT_EQ(now.Hour * 3600 + now.Minute * 60 + now.Second, 0);
  EXPECT_NEAR(now.Fraction, 0.5, 1e-6);
  UseRealClock();
}

}  // namespace
}  // namespace pc

}  // namespace tarn
