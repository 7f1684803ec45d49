// The line procedures with the telnet far end, for each of the three port
// kinds: the BBS's own modem code talks to the modem the line plays, a caller
// connects over the loopback interface, and the call goes as it would over a
// telephone line, up to the caller's hang-up and the next call.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <thread>

#include "tarn/line/caller_terminal.h"
#include "tarn/line/colour_output.h"
#include "tarn/line/driver/serial_driver.h"
#include "tarn/line/line_speed.h"
#include "tarn/line/line_test_fixture.h"
#include "tarn/line/modem.h"
#include "tarn/line/serial_port.h"
#include "tarn/pc/extended_serial.h"
#include "tarn/pc/fossil.h"
#include "tarn/pc/telnet_peer.h"
#include "tarn/tests/support/loopback_caller.h"

namespace tarn {

namespace {

constexpr int kWaitMilliseconds = 5000;

std::string ReadUntil(int fd, const std::string& text) {
  std::string got;
  for (int i = 0; i < kWaitMilliseconds && got.find(text) == std::string::npos; ++i) {
    pc::PcSleepMilliseconds(0);
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 1) <= 0) continue;
    char chunk[1024];
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) break;
    got.append(chunk, static_cast<size_t>(n));
  }
  return got;
}

// A result line from the modem, as a BBS reads it through the port.
std::string ModemLine() {
  std::string line;
  for (int i = 0; i < kWaitMilliseconds; ++i) {
    if (CharWaiting() == 0) {
      pc::PcSleepMilliseconds(1);
      continue;
    }
    const char c = static_cast<char>(ReceiveChar());
    if (c == '\r' || c == '\n') {
      if (!line.empty()) return line;
    } else {
      line.push_back(c);
    }
  }
  return line;
}

struct Kind {
  const char* Name;
  int16_t PortKind;
};

class TelnetLineTest : public LineTest, public ::testing::WithParamInterface<Kind> {
 protected:
  void SetUp() override {
    LineTest::SetUp();
    ASSERT_TRUE(pc::ListenTelnetPeer(Peer, "127.0.0.1:0")) << Peer.Error;
    const Kind kind = GetParam();
    ChannelRecordBuffer record;
    SetField(record, channel_record::kPortNumber, static_cast<int16_t>(kind.PortKind == 2 ? 9 : 1));
    SetField(record, channel_record::kUartBase, int16_t{0x2F8});
    SetField(record, channel_record::kIrq, int16_t{3});
    WriteHostFile(Path("channels.cfg"),
                  std::string(reinterpret_cast<const char*>(record.data()), record.kLength));
    // The extended driver's ports are its own; the others use the UART.
    if (kind.PortKind != 2) pc::AttachUart(0x2F8, 3, &Peer);
    if (kind.PortKind == 1) pc::InstallEmulatedFossil({0x2F8});
    if (kind.PortKind == 2) {
      // Port number 9 is the extended driver's port 1 (DX = PortNumber - 8).
      pc::InstallEmulatedExtendedDriver(2);
      pc::EmulatedExtendedPort(1)->Peer = &Peer;
    }
    Shared.Line.Channel = 1;
    Shared.Line.PortKind = kind.PortKind;
    Shared.Line.TerminalMode = 1;
    OpenLine();
    SetDtr(1);  // the extended driver's open leaves DTR to the BBS
  }
  void TearDown() override {
    CloseLine();
    if (Caller >= 0) ::close(Caller);
    pc::ClosePeer(Peer);
    LineTest::TearDown();
  }
  // With the modem's echo off, a caller rings and the line answers him.
  void AnswerACaller() {
    SendText("ATE0\r");
    ModemLine();
    ModemLine();
    Caller = ConnectLoopback(Peer.Telnet.Port);
    ASSERT_GE(Caller, 0);
    ASSERT_EQ(ModemLine(), "RING");
    SendText("ATA\r");
    ASSERT_EQ(ModemLine().rfind("CONNECT", 0), 0u);
  }
  int Caller = -1;
};

TEST_P(TelnetLineTest, ACallFromRingToHangUp) {
  SetLineSpeed(19200);
  EXPECT_EQ(Peer.Speed, 19200) << "the far end learns the speed";
  EXPECT_TRUE(Peer.Dtr) << "the port is open";
  SendText("ATE0\r");
  EXPECT_EQ(ModemLine(), "ATE0") << "the echo of the command, as a modem gives it";
  EXPECT_EQ(ModemLine(), "OK");
  CheckCarrier();
  EXPECT_EQ(Shared.Line.CarrierPresent, 0) << "nobody on line yet";
  Shared.Line.CarrierLostReported = 1;  // that loss was before the call

  Caller = ConnectLoopback(Peer.Telnet.Port);
  ASSERT_GE(Caller, 0);
  EXPECT_EQ(ModemLine(), "RING");
  SendText("ATA\r");
  const std::string result = ModemLine();
  std::string connect;
  int32_t speed = 0;
  ParseConnectResult(result, connect, speed);
  EXPECT_EQ(connect, "19200") << result;
  EXPECT_EQ(speed, 19200);
  Shared.Line.CarrierLostReported = 0;
  CheckCarrier();
  EXPECT_EQ(Shared.Line.CarrierPresent, 1);

  OutputText(
      "\x03"
      "5Hi\x03"
      "0\r\n");
  const std::string seen = ReadUntil(Caller, "\x1B[0m\r\n");
  EXPECT_NE(seen.find("\x1B[1;32mHi\x1B[0m\r\n"), std::string::npos);
  EXPECT_EQ(seen.find("CONNECT"), std::string::npos);
  ASSERT_EQ(::send(Caller, "k", 1, 0), 1);
  int16_t c = 0;
  for (int i = 0; i < kWaitMilliseconds && (c == 0 || c == '\n'); ++i) {
    if (CharWaiting() == 0) {
      pc::PcSleepMilliseconds(1);
    } else {
      c = ReceiveChar();  // after the LF that ended the CONNECT line
    }
  }
  EXPECT_EQ(c, 'k');

  // The caller hangs up: the carrier goes, the loss is logged and answered.
  const uint32_t drops = Peer.DtrDrops;
  ::close(Caller);
  Caller = -1;
  for (int i = 0; i < kWaitMilliseconds && Shared.Line.CarrierPresent != 0; ++i) {
    pc::PcSleepMilliseconds(1);
    CheckCarrier();
  }
  EXPECT_EQ(Shared.Line.CarrierPresent, 0);
  EXPECT_NE(ReadHostFile(Data("bbs.log")).find("Carrier Lost!"), std::string::npos);
  EXPECT_EQ(Peer.DtrDrops, drops + 1) << "the DTR pulse of the answer reached the modem";
  EXPECT_EQ(ModemLine(), "NO CARRIER");

  // And the line takes the next call.
  Caller = ConnectLoopback(Peer.Telnet.Port);
  ASSERT_GE(Caller, 0);
  EXPECT_EQ(ModemLine(), "RING");
}

// A paste far larger than any buffer on the way: the far end hands the port
// a byte only while its receive side has room, TCP holds the caller back,
// and every byte reaches the program that reads, in order.
TEST_P(TelnetLineTest, APasteOfAMegabyteArrivesWhole) {
  AnswerACaller();
  if (HasFatalFailure()) return;
  constexpr size_t kPaste = size_t{1} << 20;
  std::string paste(kPaste, 0);
  for (size_t i = 0; i < kPaste; ++i) paste[i] = static_cast<char>('a' + i % 26);
  std::thread sender([&] {
    size_t sent = 0;
    while (sent < paste.size()) {
      const ssize_t n = ::send(Caller, paste.data() + sent, paste.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
  });
  std::string got;
  got.reserve(kPaste);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool in_data = false;  // the LF that ended the CONNECT line comes first
  while (got.size() < kPaste && std::chrono::steady_clock::now() < until) {
    if (CharWaiting() == 0) {
      pc::PcSleepMilliseconds(0);
      continue;
    }
    const char c = static_cast<char>(ReceiveChar());
    if (!in_data && (c == '\r' || c == '\n')) continue;
    in_data = true;
    got.push_back(c);
  }
  sender.join();
  EXPECT_EQ(got.size(), kPaste);
  EXPECT_TRUE(got == paste) << "every byte, in order";
  EXPECT_EQ(SerialDriver().DroppedBytes, 0u);
}

// What the caller's terminal says reaches the program through the line, and
// the translation between code page 437 and his UTF-8 works both ways until
// the program switches it off.
TEST_P(TelnetLineTest, TheCallersTerminalAndItsCharacterSet) {
  AnswerACaller();
  if (HasFatalFailure()) return;
  const std::string agree = {'\xFF', '\xFB', '\x18'};  // WILL TERMINAL-TYPE
  ASSERT_EQ(::send(Caller, agree.data(), agree.size(), 0), 3);
  ReadUntil(Caller, std::string{'\xFF', '\xF0'});  // asked for it
  const std::string type =
      std::string{'\xFF', '\xFA', '\x18', '\x00'} + "XTERM" + std::string{'\xFF', '\xF0'};
  ASSERT_EQ(::send(Caller, type.data(), type.size(), 0), static_cast<ssize_t>(type.size()));
  ReadUntil(Caller, std::string{'\xFF', '\xFD', '\x1F'});  // DO WINDOW-SIZE
  const std::string size = {'\xFF', '\xFB', '\x1F', '\xFF', '\xFA', '\x1F',
                            '\x00', '\x84', '\x00', '\x32', '\xFF', '\xF0'};
  ASSERT_EQ(::send(Caller, size.data(), size.size(), 0), static_cast<ssize_t>(size.size()));
  for (int i = 0; i < kWaitMilliseconds && Shared.Line.CallerRows == 0; ++i) {
    pc::PcSleepMilliseconds(1);
    ReadCallerTerminal();
  }
  EXPECT_EQ(Shared.Line.CallerAddress.rfind("127.0.0.1:", 0), 0u) << Shared.Line.CallerAddress;
  EXPECT_EQ(Shared.Line.CallerTerminalType, "XTERM");
  EXPECT_EQ(Shared.Line.CallerColumns, 132);
  EXPECT_EQ(Shared.Line.CallerRows, 50);

  SetCharacterTranslation(1);
  SendText("\xC4\xDB.");
  EXPECT_NE(ReadUntil(Caller, ".").find("\xE2\x94\x80\xE2\x96\x88."), std::string::npos);
  ASSERT_EQ(::send(Caller, "\xC3\xA9!", 3, 0), 3);
  std::string typed;
  for (int i = 0; i < kWaitMilliseconds && typed.find('!') == std::string::npos; ++i) {
    if (CharWaiting() == 0) {
      pc::PcSleepMilliseconds(1);
    } else {
      typed.push_back(static_cast<char>(ReceiveChar()));
    }
  }
  EXPECT_NE(typed.find("\x82!"), std::string::npos) << "e acute is 82h on the PC";
  SetCharacterTranslation(0);  // a file transfer: every byte as it is
  SendText("\xC4,");
  EXPECT_NE(ReadUntil(Caller, ",").find("\xC4,"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(PortKinds, TelnetLineTest,
                         ::testing::Values(Kind{"BuiltIn", 0}, Kind{"Fossil", 1},
                                           Kind{"Extended", 2}),
                         [](const ::testing::TestParamInfo<Kind>& info) {
                           return std::string(info.param.Name);
                         });

}  // namespace

}  // namespace tarn
