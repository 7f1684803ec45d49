/*
 * Checks the line functions for the local console and the three port kinds against emulated
 * hardware. A typical test writes channels.cfg, wires the far end or installs an emulated driver,
 * and only then calls OpenLine, which reads the file and talks to the driver at once. Results are
 * read from Shared.Line, the UART registers, the bytes the far end received and the BBS log.
 */
#include "tarn/line/serial_port.h"

#include "tarn/line/line_test_fixture.h"
#include "tarn/pc/cpu.h"
#include "tarn/pc/extended_serial.h"
#include "tarn/pc/fossil.h"
#include "tarn/pc/pic.h"
#include "tarn/platform/program_end.h"
#include "tarn/records/coding.h"

namespace tarn {

namespace {

// channels.cfg with one record per channel.
struct ChannelSpec {
  int16_t Port, Base, Irq, Flow;
  int32_t CompareSpeed = 0;
};

class SerialPortTest : public LineTest {
 protected:
  // Records are joined in list order, so an entry's place is its channel number whatever its port:
  // {{9, ...}} makes port 9 channel 1.
  void WriteChannels(std::initializer_list<ChannelSpec> channels) {
    std::string bytes;
    for (const ChannelSpec& c : channels) {
      ChannelRecordBuffer record;
      SetField(record, channel_record::kPortNumber, c.Port);
      SetField(record, channel_record::kUartBase, c.Base);
      SetField(record, channel_record::kIrq, c.Irq);
      SetField(record, channel_record::kFlowControl, c.Flow);
      SetField(record, channel_record::kCompareSpeed, c.CompareSpeed);
      bytes.append(reinterpret_cast<const char*>(record.data()), record.kLength);
    }
    WriteHostFile(Path("channels.cfg"), bytes);
  }
  std::string BbsLog() { return ReadHostFile(Data("bbs.log")); }
  pc::UartRegisters& Uart() { return *pc::UartAt(0x2F8); }
};

TEST_F(SerialPortTest, LocalConsoleHasNoPort) {
  Shared.Line.Channel = 0;
  // A leftover port number shows that OpenLine clears it for channel 0.
  Shared.Line.PortNumber = 5;
  OpenLine();
  EXPECT_EQ(Shared.Line.LocalMode, 1);
  EXPECT_EQ(Shared.Line.PortNumber, 0);
  EXPECT_FALSE(platform::IsFileOpen(7));
  CheckCarrier();
  EXPECT_EQ(Shared.Line.CarrierPresent, 1);
  const uint32_t port_calls = pc::InterruptCallCount(0x14);
  SetDtr(0);
  EXPECT_EQ(pc::InterruptCallCount(0x14), port_calls);
  EXPECT_EQ(SerialDriver().Vector, 0x0B) << "no driver installed";
}

TEST_F(SerialPortTest, ChannelRecordFieldsAndFlowNames) {
  WriteChannels({{1, 0x3F8, 4, 0}, {2, 0x2F8, 3, 1}, {3, 0x3E8, 4, 2}, {4, 0x2E8, 3, 7}});
  // Flow value 7 has no case in LoadChannelRecord, so channel 4 keeps the name loaded for channel
  // 3. The loop has to run upwards for this.
  const char* names[] = {"off", "on", "slow", "slow"};
  for (int16_t channel = 1; channel <= 4; ++channel) {
    Shared.Line.Channel = channel;
    LoadChannelRecord();
    EXPECT_EQ(Shared.Line.PortNumber, channel);
    EXPECT_EQ(Shared.Line.FlowControlName, names[channel - 1]) << channel;
    EXPECT_FALSE(platform::IsFileOpen(7));
  }
  EXPECT_EQ(Shared.Line.UartBase, 0x2E8);
}

TEST_F(SerialPortTest, PortAboveEightUsesTheExtendedDriver) {
  WriteChannels({{9, 0x100, 5, 1}});
  pc::InstallEmulatedExtendedDriver(4);
  Shared.Line.Channel = 1;
  // Starts as the FOSSIL kind: port 9 must turn it to 2 before OpenLine picks its branch, or the
  // FOSSIL check would run instead.
  Shared.Line.PortKind = 1;
  OpenLine();
  EXPECT_EQ(Shared.Line.PortKind, 2);
  pc::ExtendedPort& port = *pc::EmulatedExtendedPort(1);
  EXPECT_EQ(port.FlowControl, 10);
  EXPECT_EQ(port.Functions, std::vector<uint8_t>{0x1E});
  EXPECT_EQ(Shared.Line.LineStatusPort, 0x105);
  EXPECT_EQ(Shared.Line.ModemControlPort, 0x104);
}

TEST_F(SerialPortTest, BuiltInDriverLine) {
  WriteChannels({{2, 0x2F8, 3, 0}});
  WireCallerLine();
  OpenLine();
  // 0Bh is DTR (1), RTS (2) and OUT2 (8) together.
  EXPECT_EQ(Uart().ModemControl, 0x0B);
  EXPECT_EQ(Uart().InterruptEnable, 1);
  EXPECT_EQ(SerialDriver().CtsWait, 0);

  SendText("Welcome");
  EXPECT_EQ(pc::PeerTakeReceived(Peer), "Welcome");
  pc::PeerSend(Peer, "y\r");
  EXPECT_EQ(CharWaiting(), 1);
  EXPECT_EQ(ReceiveChar(), 'y');
  EXPECT_EQ(ReceiveChar(), '\r');
  EXPECT_EQ(CharWaiting(), 0);
  EXPECT_EQ(ReceiveChar(), 0);

  SetDtr(0);
  EXPECT_FALSE(Peer.Dtr);
  SetDtr(1);
  EXPECT_TRUE(Peer.Dtr);

  CloseLine();
  EXPECT_EQ(Uart().InterruptEnable, 0);
  EXPECT_EQ(Uart().ModemControl, 0x0B) << "closing keeps DTR up";
  // Bit 3 of the interrupt mask stands for IRQ 3, and a set bit means masked.
  EXPECT_NE(pc::PicMask() & 0x08, 0);
}

TEST_F(SerialPortTest, FossilLine) {
  WriteChannels({{1, 0x2F8, 3, 2}});
  WireCallerLine();
  pc::InstallEmulatedFossil({0x2F8});
  Shared.Line.PortKind = 1;
  OpenLine();
  const pc::FossilCalls& calls = pc::EmulatedFossilCalls();
  EXPECT_EQ(calls.Initialised, 1u);
  // Flow value 2 is doubled on its way to the FOSSIL, which also counts ports from 0, so port 1
  // arrives as 0.
  EXPECT_EQ(calls.LastFlowControl, 4);
  EXPECT_EQ(calls.LastPort, 0);
  EXPECT_EQ(Uart().ModemControl, 0x0B);
  EXPECT_EQ(Uart().InterruptEnable, 0) << "the FOSSIL receives, not our handler";

  pc::PeerSend(Peer, "ok");
  EXPECT_EQ(CharWaiting(), 1);
  EXPECT_EQ(ReceiveChar(), 'o');
  EXPECT_EQ(ReceiveChar(), 'k');
  EXPECT_EQ(CharWaiting(), 0);
  SendText("direct");
  EXPECT_EQ(pc::PeerTakeReceived(Peer), "direct");
  CloseLine();
  EXPECT_EQ(calls.Deinitialised, 1u);
}

TEST_F(SerialPortTest, MissingFossilEndsTheProgram) {
  WriteChannels({{1, 0x2F8, 3, 0}});
  WireCallerLine();
  Shared.Line.PortKind = 1;
  EXPECT_EXIT(OpenLine(), ::testing::ExitedWithCode(platform::kExitFatal), "");
  EXPECT_NE(Screen().find("FOSSIL Driver not found. Aborting..."), std::string::npos);
}

TEST_F(SerialPortTest, ExtendedDriverCalls) {
  WriteChannels({{10, 0, 0, 0}});
  pc::InstallEmulatedExtendedDriver(4);
  pc::ExtendedPort& port = *pc::EmulatedExtendedPort(2);
  port.Peer = &Peer;
  Shared.Line.Channel = 1;
  OpenLine();

  // Two answers of 3 bytes are too few for five letters, so SendText has to ask again before it
  // hands the text over whole.
  port.RoomAnswers = {3, 3};
  SendText("hello");
  EXPECT_EQ(pc::PeerTakeReceived(Peer), "hello");
  pc::PeerSend(Peer, "Z");
  EXPECT_EQ(CharWaiting(), 1);
  EXPECT_EQ(ReceiveChar(), 'Z');
  EXPECT_EQ(CharWaiting(), 0);
  SetDtr(0);
  EXPECT_FALSE(port.Dtr);
  SetDtr(1);
  EXPECT_TRUE(port.Dtr);
  CheckCarrier();
  EXPECT_EQ(Shared.Line.CarrierPresent, 1);
  EXPECT_FALSE(port.BadAl);

  // No room while the carrier is gone: the text is dropped.
  port.FreeRoom = 0;
  Peer.Carrier = false;
  SendText("lost");
  EXPECT_EQ(pc::PeerTakeReceived(Peer), "");
  EXPECT_EQ(Shared.Line.CarrierPresent, 0);
}

// The carrier stays up here, so the send ends through the 10000 ms limit and not through
// CheckCarrier. The loss is logged because TakeLineAsLost forces CarrierPresent to 0.
TEST_F(SerialPortTest, ExtendedDriverThatNeverHasRoomGivesUp) {
  pc::UseVirtualClock({2024, 3, 1, 10, 0, 0, 0});
  WriteChannels({{9, 0, 0, 0}});
  pc::InstallEmulatedExtendedDriver(2);
  pc::ExtendedPort& port = *pc::EmulatedExtendedPort(1);
  port.Peer = &Peer;
  port.FreeRoom = 0;
  Shared.Line.Channel = 1;
  OpenLine();
  SendText("never");
  EXPECT_EQ(pc::PeerTakeReceived(Peer), "");
  EXPECT_EQ(Shared.Line.CarrierLostReported, 1);
  EXPECT_NE(BbsLog().find("Carrier Lost!"), std::string::npos);
}

TEST_F(SerialPortTest, CarrierLossIsAnsweredOncePerLatch) {
  pc::UseVirtualClock({2024, 3, 1, 10, 0, 0, 0});
  WriteChannels({{2, 0x2F8, 3, 0}});
  WireCallerLine();
  OpenLine();
  CheckCarrier();
  EXPECT_EQ(Shared.Line.CarrierPresent, 1);
  EXPECT_EQ(BbsLog(), "");

  Peer.Carrier = false;
  const double before = platform::SecondsSinceMidnight();
  CheckCarrier();
  EXPECT_EQ(Shared.Line.CarrierPresent, 0);
  EXPECT_EQ(BbsLog(), "CH 1 Carrier Lost!\r\n");
  EXPECT_TRUE(Peer.Dtr) << "DTR dropped and raised again";
  // The bound is only zero because WaitSeconds(1) compares rounded seconds: begun at 10.4 s, which
  // reads as 10, it can end just after 10.5 s, which reads as 11.
  EXPECT_GE(platform::SecondsSinceMidnight() - before, 0.0);

  // DTR is lowered by hand because a second answer would end by raising it again, which the last
  // check would notice.
  SetDtr(0);
  CheckCarrier();
  EXPECT_EQ(BbsLog(), "CH 1 Carrier Lost!\r\n");
  EXPECT_FALSE(Peer.Dtr) << "a second loss leaves DTR alone";
}

TEST_F(SerialPortTest, StuckTransmitterTakesTheLineAsLost) {
  pc::UseVirtualClock({2024, 3, 1, 10, 0, 0, 0});
  WriteChannels({{2, 0x2F8, 3, 1}});
  WireCallerLine();
  OpenLine();
  // With flow control on, the driver waits for CTS and gives up; the far end's carrier itself
  // never drops.
  Peer.Cts = false;
  SendText("waiting for CTS");
  EXPECT_EQ(pc::PeerTakeReceived(Peer), "");
  EXPECT_EQ(Shared.Line.CarrierPresent, 0);
  EXPECT_EQ(BbsLog(), "CH 1 Carrier Lost!\r\n");
}

TEST_F(SerialPortTest, FlushInputStopsAfterFiveSecondsOfNoise) {
  // Starting at 23:59:58.2 makes the flush cross midnight. The start reads as 86398, and the flush
  // stops once the clock reads 3, shortly after 00:00:02.5, about 4.3 seconds later; hence the
  // bounds of 4 and 6.
  pc::UseVirtualClock({2024, 3, 1, 23, 59, 58, 0.2});
  WriteChannels({{2, 0x2F8, 3, 0}});
  WireCallerLine();
  OpenLine();
  Peer.EndlessByte = '~';
  const double start = platform::SecondsSinceMidnight();
  FlushInput();
  const double now = platform::SecondsSinceMidnight();
  const double waited = now >= start ? now - start : now - start + 86400;
  EXPECT_GE(waited, 4.0);
  EXPECT_LE(waited, 6.0);

  // With the endless byte gone, the flush ends by running out of characters and not by its time
  // limit.
  Peer.EndlessByte.reset();
  pc::PeerSend(Peer, "abc");
  FlushInput();
  EXPECT_EQ(CharWaiting(), 0);
}

TEST_F(SerialPortTest, SendTextSlowlyPausesAfterEachCharacter) {
  pc::UseVirtualClock({2024, 3, 1, 10, 0, 0, 0});
  WriteChannels({{2, 0x2F8, 3, 0}});
  WireCallerLine();
  OpenLine();
  const double before = platform::SecondsSinceMidnight();
  SendTextSlowly("ATZ\r");
  EXPECT_EQ(pc::PeerTakeReceived(Peer), "ATZ\r");
  // Four characters at 20 ms make 0.08 s; dividing by 1000.0 keeps the fraction that integer
  // division would cut to 0.
  EXPECT_GE(platform::SecondsSinceMidnight() - before, 4 * kSlowSendPauseMilliseconds / 1000.0);
}

}  // namespace

}  // namespace tarn
