/*
 * Runs the driver on an emulated PC: a byte the peer sends reaches the UART, raises an interrupt
 * through the controller and is stored in the ring buffer, from which the tests poll it. The
 * expected results are read from the driver's state, the emulated registers and the peer's side of
 * the line. PC and driver state are both global, so the fixture resets them before each test.
 * Install and remove calls are made by the tests themselves, since several check what holds
 * outside an installation.
 */
#include "tarn/line/driver/serial_driver.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include "tarn/pc/bios.h"
#include "tarn/pc/cpu.h"
#include "tarn/pc/io_ports.h"
#include "tarn/pc/machine.h"
#include "tarn/pc/pic.h"
#include "tarn/pc/serial_peer.h"
#include "tarn/pc/uart.h"
#include "tarn/platform/console.h"

namespace tarn {

namespace {

using pc::FarAddress;

class SerialDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pc::ResetPc();
    ResetSerialDriver();
    pc::AttachUart(0x2F8, 3, &Peer);
    pc::AttachUart(0x3F8, 4, &Other);
  }
  void TearDown() override { pc::ResetPc(); }

  pc::UartRegisters& Uart() { return *pc::UartAt(0x2F8); }

  // Asks BufferedCharWaiting before each read, because ReadBufferedChar gives 0 both for an empty
  // buffer and for a received zero.
  std::string ReadAll() {
    std::string bytes;
    int16_t waiting = 0;
    for (BufferedCharWaiting(waiting); waiting; BufferedCharWaiting(waiting)) {
      int16_t c = 0;
      ReadBufferedChar(c);
      bytes.push_back(static_cast<char>(c));
    }
    return bytes;
  }

  // The period of 251 does not divide the 1152 slots, so a byte one buffer length out of place
  // shows: 1152 % 251 is 148.
  static std::string Pattern(int count, int start) {
    std::string bytes;
    for (int i = 0; i < count; ++i) bytes.push_back(static_cast<char>((start + i) % 251));
    return bytes;
  }

  pc::SerialPeer Peer;
  pc::SerialPeer Other;
};

TEST_F(SerialDriverTest, InstallSetsVectorMaskAndUartRegisters) {
  struct Case {
    int16_t Base, Irq;
    uint8_t Vector, Mask;
  } cases[] = {{0x2F8, 3, 0x0B, 0xF7}, {0x3F8, 4, 0x0C, 0xEF}, {0x2F8, 7, 0x0F, 0x7F}};
  for (const Case& c : cases) {
    ResetSerialDriver();
    const FarAddress before = pc::ReadVector(c.Vector);
    const uint8_t pic_before = pc::PicMask();
    InstallSerialDriver(2, c.Base, c.Irq, 1);
    EXPECT_EQ(SerialDriver().Vector, c.Vector);
    EXPECT_EQ(SerialDriver().InterruptMask, c.Mask);
    EXPECT_EQ(SerialDriver().Base, c.Base);
    EXPECT_EQ(SerialDriver().OldVector, before);
    EXPECT_NE(pc::ReadVector(c.Vector), before);
    EXPECT_EQ(pc::PicMask(), pic_before & c.Mask);
    const auto& uart = *pc::UartAt(static_cast<uint16_t>(c.Base));
    EXPECT_EQ(uart.InterruptEnable, 0x01);
    EXPECT_EQ(uart.ModemControl, 0x0B);
    EXPECT_EQ(uart.LineControl & 0x80, 0);
    EXPECT_TRUE(pc::InterruptsEnabled());

    RemoveSerialDriver();
    EXPECT_EQ(uart.InterruptEnable, 0x00);
    // Removal writes only the interrupt enable register of the UART, so DTR and RTS stay raised
    // and the caller is not hung up.
    EXPECT_EQ(uart.ModemControl, 0x0B);
    EXPECT_EQ(pc::PicMask() & ~c.Mask, static_cast<uint8_t>(~c.Mask));
    EXPECT_EQ(pc::ReadVector(c.Vector), before);
    EXPECT_TRUE(pc::InterruptsEnabled());
  }
}

TEST_F(SerialDriverTest, InterruptLineOutsideTheMasterUnmasksNothing) {
  // A mask of 0xFF changes nothing in either direction: installing ANDs it in, removing ORs in its
  // complement, 0.
  for (int16_t irq : {int16_t{-1}, int16_t{8}, int16_t{40}}) {
    ResetSerialDriver();
    const uint8_t pic_before = pc::PicMask();
    InstallSerialDriver(2, 0x2F8, irq, 1);
    EXPECT_EQ(SerialDriver().InterruptMask, 0xFF) << irq;
    EXPECT_EQ(pc::PicMask(), pic_before) << irq;
    RemoveSerialDriver();
    EXPECT_EQ(pc::PicMask(), pic_before) << irq;
  }
}

TEST_F(SerialDriverTest, StateBeforeFirstInstallation) {
  EXPECT_EQ(SerialDriver().Base, 0x02F8);
  EXPECT_EQ(SerialDriver().Vector, 0x0B);
  EXPECT_EQ(SerialDriver().CtsWait, 1);
  EXPECT_EQ(SerialDriver().InterruptMask, 0xF7);
  EXPECT_EQ(SerialDriver().PortNumber, 2);
}

TEST_F(SerialDriverTest, EmptyBufferAndReceivedZeroAreToldApart) {
  InstallSerialDriver(2, 0x2F8, 3, 0);
  // Starting both at 7 proves that an empty buffer still writes 0 to each.
  int16_t waiting = 7, c = 7;
  BufferedCharWaiting(waiting);
  ReadBufferedChar(c);
  EXPECT_EQ(waiting, 0);
  EXPECT_EQ(c, 0);

  // The zero is built by count, as a C string literal would end at it.
  pc::PeerSend(Peer, std::string(1, '\0') + "\xFF");
  pc::RunUntilIdle();
  BufferedCharWaiting(waiting);
  ReadBufferedChar(c);
  EXPECT_EQ(waiting, 1);
  EXPECT_EQ(c, 0);
  ReadBufferedChar(c);
  // The buffer holds unsigned bytes, so 0xFF widens to 255 and not to -1.
  EXPECT_EQ(c, 255);
  BufferedCharWaiting(waiting);
  EXPECT_EQ(waiting, 0);
}

TEST_F(SerialDriverTest, OrderKeptAcrossTheLastSlot) {
  InstallSerialDriver(2, 0x2F8, 3, 0);
  // Leaves the buffer empty with both indexes at 1100, 52 slots before the end.
  pc::PeerSend(Peer, Pattern(1100, 0));
  pc::RunUntilIdle();
  ASSERT_EQ(ReadAll(), Pattern(1100, 0));
  // The next 100 bytes fill slots 1100 to 1151 and then 0 to 47.
  pc::PeerSend(Peer, Pattern(100, 7));
  pc::RunUntilIdle();
  EXPECT_EQ(SerialDriver().WriteIndex, 48);
  EXPECT_EQ(ReadAll(), Pattern(100, 7));
  EXPECT_EQ(SerialDriver().ReadIndex, 48);
}

TEST_F(SerialDriverTest, FullBufferDropsNewBytesAndKeepsTheUnreadOnes) {
  InstallSerialDriver(2, 0x2F8, 3, 0);
  pc::PeerSend(Peer, Pattern(1200, 0));
  pc::RunUntilIdle();
  // One slot stays free so that equal indexes can only mean empty; 1152 slots thus hold 1151
  // bytes, and 49 of the 1200 are dropped.
  EXPECT_EQ(SerialDriver().DroppedBytes, 1200u - 1151u);
  EXPECT_EQ(ReadAll(), Pattern(1151, 0));
  // Both indexes now stand at 1151, so "o" goes into the last slot and "k" into slot 0.
  pc::PeerSend(Peer, "ok");
  pc::RunUntilIdle();
  EXPECT_EQ(ReadAll(), "ok");
}

TEST_F(SerialDriverTest, HandlerRunsOncePerByteOnlyWhenAllowed) {
  InstallSerialDriver(2, 0x2F8, 3, 0);
  const uint32_t eoi_before = pc::EndOfInterruptCount();

  pc::DisableInterrupts();
  pc::PeerSend(Peer, "abc");
  pc::RunUntilIdle();
  EXPECT_EQ(SerialDriver().WriteIndex, 0) << "the interrupt flag holds the handler off";
  pc::EnableInterrupts();
  // Setting the flag delivers all three held bytes at once, with one end-of-interrupt for each.
  EXPECT_EQ(SerialDriver().WriteIndex, 3);
  EXPECT_EQ(pc::EndOfInterruptCount() - eoi_before, 3u);
  EXPECT_EQ(pc::PicInService(), 0);

  RemoveSerialDriver();
  pc::PeerSend(Peer, "de");
  pc::RunUntilIdle();
  EXPECT_EQ(SerialDriver().WriteIndex, 3) << "a removed driver receives nothing";
  // Removal leaves the buffer and its indexes alone, so bytes stored earlier can still be read.
  EXPECT_EQ(ReadAll(), "abc");

  // The next installation empties the buffer; the byte waiting in the UART comes in.
  InstallSerialDriver(2, 0x2F8, 3, 0);
  EXPECT_EQ(ReadAll(), "de");
}

TEST_F(SerialDriverTest, ControllerMaskHoldsTheHandlerOff) {
  InstallSerialDriver(2, 0x2F8, 3, 0);
  // Bit 0x08 in port 21h masks IRQ 3. The byte is held, not lost: clearing the bit below brings it
  // in without another send.
  pc::PortOut(0x21, pc::PicMask() | 0x08);
  pc::PeerSend(Peer, "x");
  pc::RunUntilIdle();
  int16_t waiting = 0;
  BufferedCharWaiting(waiting);
  EXPECT_EQ(waiting, 0);
  pc::PortOut(0x21, pc::PicMask() & 0xF7);
  BufferedCharWaiting(waiting);
  EXPECT_EQ(waiting, 1);
}

TEST_F(SerialDriverTest, ModemControlBits) {
  InstallSerialDriver(2, 0x2F8, 3, 0);
  SetRtsLine(0);
  EXPECT_EQ(Uart().ModemControl, 0x09);
  EXPECT_FALSE(Peer.Rts);
  // The value is ORed into the register as it stands, so RTS is raised with 2, its own bit, and
  // DTR with 1.
  SetRtsLine(2);
  EXPECT_EQ(Uart().ModemControl, 0x0B);
  SetDtrLine(0);
  EXPECT_EQ(Uart().ModemControl, 0x0A);
  EXPECT_FALSE(Peer.Dtr);
  SetDtrLine(1);
  EXPECT_EQ(Uart().ModemControl, 0x0B);
  EXPECT_TRUE(Peer.Dtr);
}

TEST_F(SerialDriverTest, CarrierDetect) {
  // Needs no installation: the reset state already has the base 0x2F8, where Peer is attached.
  int16_t f = 5;
  Peer.Carrier = true;
  ReadCarrierDetect(f);
  EXPECT_EQ(f, 1);
  Peer.Carrier = false;
  ReadCarrierDetect(f);
  EXPECT_EQ(f, 0);
}

TEST_F(SerialDriverTest, TransmitWaitsForCtsOnlyWhenFlowControlAsksForIt) {
  pc::UseVirtualClock({2024, 1, 1, 12, 0, 0, 0});
  InstallSerialDriver(2, 0x2F8, 3, 1);
  TransmitDirect("");
  EXPECT_EQ(pc::PeerTakeReceived(Peer), "");
  TransmitDirect("Hi\x1B[0m");
  EXPECT_EQ(pc::PeerTakeReceived(Peer), "Hi\x1B[0m");
  EXPECT_EQ(SerialDriver().TransmitGaveUp, 0);

  Peer.Cts = false;
  // CTS is checked before the first byte goes out, so nothing is sent; the driver gives up after
  // 10000 sleeps of a millisecond.
  TransmitDirect("lost");
  EXPECT_EQ(pc::PeerTakeReceived(Peer), "");
  EXPECT_EQ(SerialDriver().TransmitGaveUp, 1);

  RemoveSerialDriver();
  InstallSerialDriver(2, 0x2F8, 3, 0);
  // CTS is still off here, and with flow 0 it is not looked at.
  TransmitDirect("free");
  EXPECT_EQ(pc::PeerTakeReceived(Peer), "free");

  Peer.TransmitterStuck = true;
  // The wait for the holding register applies whatever the flow setting, so it can give up as
  // well.
  TransmitDirect("stuck");
  EXPECT_EQ(SerialDriver().TransmitGaveUp, 1);
}

TEST_F(SerialDriverTest, WriteScreenCharUsesTheBiosTeletype) {
  const int null_fd = ::open("/dev/null", O_WRONLY);
  platform::InitConsoleForTesting(platform::ConsoleKind::kPlain, null_fd);
  const uint32_t calls = pc::InterruptCallCount(0x10);
  WriteScreenChar('A');
  // A character above 127 must arrive unsigned: AX becomes 0x0EC4, with the function number
  // intact.
  WriteScreenChar(0xC4);
  EXPECT_EQ(pc::TeletypeOutput(), "A\xC4");
  EXPECT_EQ(pc::InterruptCallCount(0x10) - calls, 2u);
}

}  // namespace

}  // namespace tarn
