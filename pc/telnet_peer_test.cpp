// The telnet far end with real connections over the loopback interface: the
// modem's side the PC sees, the protocol the caller sees, and the bounds a
// caller cannot push the line past. Every wait is bounded; every socket is the
// test's own or the peer's, on 127.0.0.1 or ::1.
#include "tarn/pc/telnet_peer.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "tarn/pc/machine.h"
#include "tarn/pc/serial_peer.h"
#include "tarn/pc/telnet_protocol.h"
#include "tarn/tests/support/loopback_caller.h"

namespace tarn {

namespace pc {
namespace {

constexpr int kWaitMilliseconds = 5000;

std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

void Write(int fd, const std::string& bytes) {
  ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(bytes.size()));
}

// Reads until `done` holds of what came, the connection ends, or the wait is over.
struct Reading {
  std::string bytes;
  bool ended = false;
};
template <typename Done>
Reading ReadUntil(int fd, SerialPeer& peer, Done done, int milliseconds = kWaitMilliseconds) {
  Reading r;
  for (int waited = 0; waited < milliseconds && !done(r.bytes); ++waited) {
    PumpPeer(peer);
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 1) > 0) {
      char buffer[4096];
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) {
        r.ended = true;
        break;
      }
      r.bytes.append(buffer, static_cast<size_t>(n));
    }
  }
  return r;
}
Reading ReadFor(int fd, SerialPeer& peer, size_t count) {
  return ReadUntil(fd, peer, [count](const std::string& b) { return b.size() >= count; });
}
Reading ReadToEnd(int fd, SerialPeer& peer) {
  return ReadUntil(fd, peer, [](const std::string&) { return false; });
}

// What the PC has been given, taken off the queue.
std::string TakeToPc(SerialPeer& peer) {
  std::string s(peer.ToPc.begin(), peer.ToPc.end());
  peer.ToPc.clear();
  return s;
}

class TelnetPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetPc();
    ASSERT_TRUE(ListenTelnetPeer(peer_, "127.0.0.1:0")) << peer_.Error;
    PeerSetModemLines(peer_, true, true);
    PeerSetSpeed(peer_, 38400);
    Type("ATE0\r");
    TakeToPc(peer_);
  }
  void TearDown() override {
    ClosePeer(peer_);
    for (int fd : clients_) ::close(fd);
    ResetPc();
  }

  int Caller(bool ipv6 = false) {
    const int fd = ConnectLoopback(peer_.Telnet.Port, ipv6);
    if (fd >= 0) clients_.push_back(fd);
    return fd;
  }
  void Type(const std::string& text) {
    for (char c : text) PeerDeliver(peer_, static_cast<uint8_t>(c));
  }
  // Pumps until the PC has been given `text`; returns all it was given.
  std::string ToPcUntil(const std::string& text) {
    for (int waited = 0; waited < kWaitMilliseconds; ++waited) {
      PumpPeer(peer_);
      if (got_.find(text) != std::string::npos) break;
      got_ += TakeToPc(peer_);
      if (got_.find(text) != std::string::npos) break;
      ::usleep(1000);
    }
    std::string all;
    all.swap(got_);
    return all;
  }
  // A caller on line: rung, answered, the opening read.
  int Answered() {
    const int fd = Caller();
    EXPECT_GE(fd, 0);
    EXPECT_NE(ToPcUntil("RING").find("\r\nRING\r\n"), std::string::npos);
    Type("ATA\r");
    EXPECT_NE(ToPcUntil("CONNECT").find("\r\nCONNECT 38400\r\n"), std::string::npos);
    TelnetProtocol fresh;
    const std::string opening = TelnetOpening(fresh);
    EXPECT_EQ(ReadFor(fd, peer_, opening.size()).bytes, opening);
    return fd;
  }

  SerialPeer peer_;
  std::vector<int> clients_;
  std::string got_;
};

TEST_F(TelnetPeerTest, ACallerRingsIsAnsweredAndTalksThroughTheProtocol) {
  const int fd = Caller();
  ASSERT_GE(fd, 0);
  EXPECT_EQ(ToPcUntil("RING"), "\r\nRING\r\n");
  EXPECT_FALSE(peer_.Carrier) << "no carrier before the answer";
  Type("ATA\r");
  EXPECT_EQ(ToPcUntil("CONNECT"), "\r\nCONNECT 38400\r\n");
  EXPECT_TRUE(peer_.Carrier);
  // The caller gets the offers and nothing of the modem's talk.
  EXPECT_EQ(ReadFor(fd, peer_, 18).bytes,
            Bytes({255, 251, 0, 255, 251, 1, 255, 251, 3, 255, 253, 0, 255, 253, 3, 255, 253, 24}));
  // The caller agrees (and says it will not give its terminal type).
  Write(fd, Bytes({255, 253, 0, 255, 253, 1, 255, 253, 3, 255, 251, 0, 255, 251, 3, 255, 252, 24}));
  // A doubled IAC is the byte 255 for the PC; a single one never reaches it.
  Write(fd, Bytes({'h', 'i', 255, 255, 255, 241, '!'}));
  EXPECT_EQ(ToPcUntil("!"), Bytes({'h', 'i', 255, '!'}));
  // The PC's 255 goes out doubled; the answers to the caller's agreement were none.
  Type(Bytes({'o', 'k', 255, '.'}));
  EXPECT_EQ(ReadFor(fd, peer_, 5).bytes, Bytes({'o', 'k', 255, 255, '.'}));
}

TEST_F(TelnetPeerTest, AutoAnswerAfterTheRingsOfS0) {
  Type("ATS0=1\r");
  EXPECT_EQ(ToPcUntil("OK"), "\r\nOK\r\n");
  const int fd = Caller();
  ASSERT_GE(fd, 0);
  EXPECT_EQ(ToPcUntil("CONNECT"), "\r\nRING\r\n\r\nCONNECT 38400\r\n");
  EXPECT_TRUE(peer_.Carrier);
  EXPECT_EQ(peer_.Telnet.Modem.Registers[1], 1) << "S1 counts the rings";
}

TEST_F(TelnetPeerTest, ConnectGivesTheSpeedThePcSet) {
  PeerSetSpeed(peer_, 2400);
  Caller();
  ToPcUntil("RING");
  Type("ATA\r");
  EXPECT_EQ(ToPcUntil("CONNECT"), "\r\nCONNECT 2400\r\n");
}

TEST_F(TelnetPeerTest, DtrDropHangsUpAndTheLineListensAgain) {
  const int fd = Answered();
  Type("Goodbye\r\n");
  PeerSetModemLines(peer_, false, true);
  EXPECT_FALSE(peer_.Carrier);
  EXPECT_EQ(ToPcUntil("NO CARRIER"), "\r\nNO CARRIER\r\n");
  const Reading r = ReadToEnd(fd, peer_);
  EXPECT_EQ(r.bytes, "Goodbye\r\n") << "the last words go before the connection closes";
  EXPECT_TRUE(r.ended);
  PeerSetModemLines(peer_, true, true);
  ASSERT_GE(Caller(), 0);
  EXPECT_EQ(ToPcUntil("RING"), "\r\nRING\r\n");
}

TEST_F(TelnetPeerTest, EscapeThenHangUpCommand) {
  UseVirtualClock({2024, 1, 1, 12, 0, 0, 0});
  const int fd = Answered();
  PcSleepMilliseconds(1100);
  Type("+++");
  PcSleepMilliseconds(1100);
  EXPECT_EQ(ToPcUntil("OK"), "\r\nOK\r\n");
  EXPECT_TRUE(peer_.Carrier) << "the call stays up in the command state";
  Type("ATH\r");
  EXPECT_EQ(ToPcUntil("OK"), "\r\nOK\r\n");
  EXPECT_FALSE(peer_.Carrier);
  const Reading r = ReadToEnd(fd, peer_);
  EXPECT_TRUE(r.ended);
  EXPECT_EQ(r.bytes, "+++") << "the escape goes out as data, the command does not";
  UseRealClock();
}

TEST_F(TelnetPeerTest, EscapeThenBackOnLine) {
  UseVirtualClock({2024, 1, 1, 12, 0, 0, 0});
  const int fd = Answered();
  PcSleepMilliseconds(1100);
  Type("+++");
  PcSleepMilliseconds(1100);
  ToPcUntil("OK");
  Type("ATO\r");
  EXPECT_EQ(ToPcUntil("CONNECT"), "\r\nCONNECT 38400\r\n");
  Type("x");
  EXPECT_EQ(ReadFor(fd, peer_, 4).bytes, "+++x");
  UseRealClock();
}

// With the escape off (S2 above 127), "+++" between its guard times is data
// like any other, and DTR still hangs up.
TEST_F(TelnetPeerTest, WithTheEscapeOffPlusesAreDataAndDtrStillHangsUp) {
  UseVirtualClock({2024, 1, 1, 12, 0, 0, 0});
  Type("ATS2=255\r");
  EXPECT_EQ(ToPcUntil("OK"), "\r\nOK\r\n");
  const int fd = Answered();
  PcSleepMilliseconds(1100);
  Type("+++");
  PcSleepMilliseconds(1100);
  PumpPeer(peer_);
  EXPECT_EQ(TakeToPc(peer_), "") << "no OK: the modem stays on line";
  EXPECT_EQ(peer_.Telnet.Call, TelnetCall::kOnline);
  Type("ATH");
  EXPECT_EQ(ReadFor(fd, peer_, 6).bytes, "+++ATH") << "all of it reaches the caller";
  EXPECT_TRUE(peer_.Carrier);
  PeerSetModemLines(peer_, false, true);
  EXPECT_FALSE(peer_.Carrier);
  EXPECT_EQ(ToPcUntil("NO CARRIER"), "\r\nNO CARRIER\r\n");
  EXPECT_TRUE(ReadToEnd(fd, peer_).ended);
  UseRealClock();
}

TEST_F(TelnetPeerTest, TheCallerHangingUpDropsCarrier) {
  struct Case {
    const char* what;
    bool reset;  // closed with a reset instead of a FIN
  };
  for (const Case& c : {Case{"close", false}, Case{"reset", true}}) {
    const int fd = Answered();
    if (c.reset) {
      linger hard{1, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    }
    ::shutdown(fd, SHUT_RDWR);
    if (c.reset) ::close(fd), clients_.pop_back();
    EXPECT_EQ(ToPcUntil("NO CARRIER"), "\r\nNO CARRIER\r\n") << c.what;
    EXPECT_FALSE(peer_.Carrier) << c.what;
    EXPECT_EQ(peer_.Telnet.Call, TelnetCall::kNone) << c.what;
  }
}

TEST_F(TelnetPeerTest, ASecondCallerGetsTheBusyText) {
  const int first = Answered();
  const int second = Caller();
  ASSERT_GE(second, 0);
  const Reading r = ReadToEnd(second, peer_);
  EXPECT_EQ(r.bytes, kTelnetBusyText);
  EXPECT_TRUE(r.ended);
  EXPECT_TRUE(peer_.Carrier) << "the first caller stays on";
  Write(first, "still here");
  EXPECT_EQ(ToPcUntil("here"), "still here");
  EXPECT_EQ(peer_.Telnet.BusyRefusals, 1u);
}

TEST_F(TelnetPeerTest, CallersAreBusyWhileDtrIsLowOrTheModemIsOffHook) {
  struct Case {
    const char* what;
    bool dtr;
    std::string command;
  };
  for (const Case& c : {Case{"DTR low", false, ""}, Case{"off hook", true, "ATH1M0\r"}}) {
    PeerSetModemLines(peer_, c.dtr, true);
    Type(c.command);
    const int fd = Caller();
    ASSERT_GE(fd, 0);
    const Reading r = ReadToEnd(fd, peer_);
    EXPECT_EQ(r.bytes, kTelnetBusyText) << c.what;
    EXPECT_FALSE(peer_.Carrier);
    PeerSetModemLines(peer_, true, true);
    Type("ATH0\r");
  }
  ToPcUntil("OK");
  ASSERT_GE(Caller(), 0);
  EXPECT_EQ(ToPcUntil("RING"), "\r\nRING\r\n") << "back on hook, the line rings again";
}

// After a call the BBS drops DTR for a moment: a caller who calls then is
// held ringing, with no RING for the PC, until DTR is up again; one whose
// line stays down past the reset hears busy.
TEST_F(TelnetPeerTest, ACallerDuringTheResetAfterACallIsHeldRingingUntilDtrIsUp) {
  UseVirtualClock({2024, 1, 1, 12, 0, 0, 0});
  for (const bool dtr_comes_back : {true, false}) {
    const int first = Answered();
    ::close(first);
    EXPECT_NE(ToPcUntil("NO CARRIER").find("NO CARRIER"), std::string::npos);
    PeerSetModemLines(peer_, false, true);  // the BBS answers the lost carrier
    const int second = Caller();
    ASSERT_GE(second, 0);
    for (int i = 0; i < 50; ++i) {
      PumpPeer(peer_);
      ::usleep(1000);
    }
    EXPECT_EQ(TakeToPc(peer_), "") << "no RING while DTR is low";
    EXPECT_EQ(peer_.Telnet.Call, TelnetCall::kRinging);
    EXPECT_EQ(peer_.Telnet.BusyRefusals, 0u);
    if (dtr_comes_back) {
      PcSleepMilliseconds(900);
      PeerSetModemLines(peer_, true, true);
      EXPECT_EQ(ToPcUntil("RING"), "\r\nRING\r\n");
      Type("ATA\r");
      EXPECT_NE(ToPcUntil("CONNECT").find("CONNECT 38400"), std::string::npos);
      ::close(second);
      ToPcUntil("NO CARRIER");
    } else {
      PcSleepMilliseconds(static_cast<int>(kTelnetResetMicroseconds / 1000) + 100);
      PumpPeer(peer_);
      EXPECT_EQ(ReadToEnd(second, peer_).bytes, kTelnetBusyText);
      EXPECT_EQ(peer_.Telnet.Call, TelnetCall::kNone);
    }
  }
  UseRealClock();
}

TEST_F(TelnetPeerTest, ACallNobodyAnswersEndsAfterItsRings) {
  UseVirtualClock({2024, 1, 1, 12, 0, 0, 0});
  const int fd = Caller();
  ToPcUntil("RING");
  std::string rings;
  for (int i = 0; i < kTelnetRingLimit + 2; ++i) {
    PcSleepMilliseconds(6000);
    PumpPeer(peer_);
    rings += TakeToPc(peer_);
  }
  size_t count = 0;
  for (size_t at = rings.find("RING"); at != std::string::npos; at = rings.find("RING", at + 1)) {
    ++count;
  }
  EXPECT_EQ(count, static_cast<size_t>(kTelnetRingLimit - 1)) << rings;
  const Reading r = ReadToEnd(fd, peer_);
  EXPECT_TRUE(r.ended);
  EXPECT_NE(r.bytes.find("No answer"), std::string::npos) << r.bytes;
  EXPECT_EQ(peer_.Telnet.Call, TelnetCall::kNone);
  UseRealClock();
}

TEST_F(TelnetPeerTest, ACallerWhoStopsReadingNeverHoldsThePc) {
  const int fd = Answered();
  int small = 4096;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  const std::string block(1 << 16, 'x');
  for (int i = 0; i < 64; ++i) {  // 4 MiB, far past what the host keeps for a caller
    for (char c : block) PeerDeliver(peer_, static_cast<uint8_t>(c));
    ServicePeer(peer_);
  }
  EXPECT_LE(peer_.Outgoing.size(), kPeerOutgoingBound);
  EXPECT_GT(peer_.DroppedOutgoing, 0u);
  EXPECT_TRUE(peer_.Carrier) << "a caller who does not read is still on line";
}

TEST_F(TelnetPeerTest, AFloodingCallerIsHeldBackByTheHost) {
  const int fd = Answered();
  const std::string block(1 << 16, 'y');
  size_t sent = 0;
  for (int i = 0; i < 256; ++i) {  // until the host takes no more, at most 16 MiB
    const ssize_t n = ::send(fd, block.data(), block.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
    PumpPeer(peer_);
  }
  for (int i = 0; i < 100; ++i) PumpPeer(peer_);
  EXPECT_GT(sent, kPeerIncomingBound);
  EXPECT_LE(peer_.ToPc.size(), kPeerIncomingBound) << "read ahead no further than the bound";
  // Once the PC reads, the rest follows.
  size_t taken = 0;
  for (int i = 0; i < 200000 && taken < sent; ++i) {
    taken += peer_.ToPc.size();
    peer_.ToPc.clear();
    PumpPeer(peer_);
    if (peer_.ToPc.empty()) ::usleep(100);
  }
  EXPECT_EQ(taken, sent);
}

TEST_F(TelnetPeerTest, NegotiationFloodsAndEndlessSubnegotiationsStayBounded) {
  const int fd = Answered();
  std::string flood;
  for (int i = 0; i < 20000; ++i) flood += Bytes({255, 253, 5, 255, 251, 32});
  flood += Bytes({255, 250, 24, 0}) + std::string(1 << 18, 'Z');  // never ends
  Write(fd, flood);
  for (int i = 0; i < 200; ++i) PumpPeer(peer_);
  EXPECT_EQ(TakeToPc(peer_), "") << "no negotiation byte reaches the PC";
  EXPECT_LE(peer_.Telnet.Protocol.Subnegotiation.size(), kTelnetSubnegotiationLimit);
  const std::string refusals =
      Bytes({255, 252, 5, 255, 254, 32, 255, 252, 5, 255, 254, 32, 255, 252, 5, 255, 254, 32});
  EXPECT_EQ(ReadFor(fd, peer_, refusals.size()).bytes, refusals);
  EXPECT_EQ(ReadUntil(
                fd, peer_, [](const std::string& b) { return !b.empty(); }, 200)
                .bytes,
            "")
      << "a refusal is repeated a few times only";
  Write(fd, Bytes({255, 240}) + "typed");
  EXPECT_EQ(ToPcUntil("typed"), "typed");
}

TEST_F(TelnetPeerTest, AFloodOfConnectionsIsTurnedAwayWithinBounds) {
  const int fd = Answered();
  const auto open_descriptors = [] {
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                         std::filesystem::directory_iterator{});
  };
  const auto before = open_descriptors();
  int connected = 0;
  for (int i = 0; i < 2000; ++i) {
    const int c = ConnectLoopback(peer_.Telnet.Port);
    if (c >= 0) {
      ++connected;
      ::close(c);
    }
    if (i % 8 == 0) PumpPeer(peer_);
  }
  for (int i = 0; i < 50; ++i) PumpPeer(peer_);
  EXPECT_GT(connected, 0);
  EXPECT_GT(peer_.Telnet.BusyRefusals, 0u);
  EXPECT_LE(peer_.Telnet.Closing.size(), kTelnetClosingLimit);
  EXPECT_LE(open_descriptors(), before + static_cast<long>(kTelnetClosingLimit));
  Write(fd, "still on");
  EXPECT_EQ(ToPcUntil("on"), "still on") << "the caller on line stays on";
}

TEST_F(TelnetPeerTest, ClosingThePeerClosesTheListeningSocket) {
  const uint16_t port = peer_.Telnet.Port;
  ASSERT_NE(port, 0);
  Answered();
  ClosePeer(peer_);
  EXPECT_EQ(peer_.Kind, PeerKind::kMemory);
  EXPECT_LT(ConnectLoopback(port), 0);
  EXPECT_EQ(errno, ECONNREFUSED);
}

TEST(TelnetListenTest, AddressesAndTheirErrors) {
  ResetPc();
  SerialPeer a;
  ASSERT_TRUE(ListenTelnetPeer(a, ":0")) << a.Error;
  EXPECT_EQ(a.Telnet.Address.rfind("127.0.0.1:", 0), 0u) << "the default is the loopback address";
  EXPECT_NE(a.Telnet.Port, 0) << "port 0 picks a free port";
  SerialPeer b;
  EXPECT_FALSE(ListenTelnetPeer(b, "127.0.0.1:" + std::to_string(a.Telnet.Port)));
  EXPECT_NE(b.Error.find("cannot listen"), std::string::npos) << b.Error;
  for (const char* bad : {"", "localhost:23", "127.0.0.1:99999", "1.2.3.4.5:1", "[::1]23"}) {
    SerialPeer c;
    EXPECT_FALSE(ListenTelnetPeer(c, bad)) << bad;
    EXPECT_NE(c.Error, "") << bad;
    EXPECT_EQ(c.Kind, PeerKind::kMemory);
  }
  ClosePeer(a);
}

TEST(TelnetListenTest, Ipv6Loopback) {
  ResetPc();
  SerialPeer peer;
  if (!ListenTelnetPeer(peer, "[::1]:0")) GTEST_SKIP() << "no IPv6 here: " << peer.Error;
  EXPECT_EQ(peer.Telnet.Address.rfind("[::1]:", 0), 0u) << peer.Telnet.Address;
  PeerSetModemLines(peer, true, true);
  const int fd = ConnectLoopback(peer.Telnet.Port, true);
  ASSERT_GE(fd, 0);
  std::string got;
  for (int i = 0; i < kWaitMilliseconds && got.find("RING") == std::string::npos; ++i) {
    PumpPeer(peer);
    got.append(peer.ToPc.begin(), peer.ToPc.end());
    peer.ToPc.clear();
    ::usleep(1000);
  }
  EXPECT_NE(got.find("RING"), std::string::npos);
  EXPECT_EQ(peer.Telnet.CallerAddress.rfind("[::1]:", 0), 0u) << peer.Telnet.CallerAddress;
  ::close(fd);
  ClosePeer(peer);
}

}  // namespace
}  // namespace pc

}  // namespace tarn
