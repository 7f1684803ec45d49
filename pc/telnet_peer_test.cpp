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

// Used both as milliseconds and as a count of loop turns of about a millisecond each, so a test
// whose event never comes fails after some seconds instead of hanging.
constexpr int kWaitMilliseconds = 5000;

// Takes ints so that values above 127 can be listed without a narrowing error. Zero bytes are
// kept, since the string is built byte by byte and not from a C string.
std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

// A short send counts as a failure. The assertion leaves only this helper, so the calling test
// runs on after it.
void Write(int fd, const std::string& bytes) {
  ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(bytes.size()));
}

// Reads until `done` holds of what came, the connection ends, or the wait is over.
struct Reading {
  std::string Bytes;
  bool Ended = false;
};
// The peer does nothing by itself, so each turn pumps it before looking at the socket; a plain
// blocking read would wait for bytes that nobody sends. `done` is asked before each turn, and
// `milliseconds` limits turns, whether or not a turn had to wait.
template <typename Done>
Reading ReadUntil(int fd, SerialPeer& peer, Done done, int milliseconds = kWaitMilliseconds) {
  Reading r;
  for (int waited = 0; waited < milliseconds && !done(r.Bytes); ++waited) {
    PumpPeer(peer);
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 1) > 0) {
      char buffer[4096];
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      // A FIN (0) and a reset (-1) both count as the end. After a time-out Ended stays false,
      // which is how a test tells a closed connection from a silent one.
      if (n <= 0) {
        r.Ended = true;
        break;
      }
      r.Bytes.append(buffer, static_cast<size_t>(n));
    }
  }
  return r;
}
// May return more than `count` bytes, because one read takes whatever has come. Comparing the
// result for equality therefore also catches surplus bytes that arrived along with the expected
// ones.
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
  // Port 0 lets the host pick a free port. DTR has to go up before the command is typed, as the
  // modem ignores commands while it is low. With the echo off, later tests can compare the modem's
  // results exactly, and the OK for this command is thrown away.
  void SetUp() override {
    ResetPc();
    ASSERT_TRUE(ListenTelnetPeer(Peer, "127.0.0.1:0")) << Peer.Error;
    PeerSetModemLines(Peer, true, true);
    PeerSetSpeed(Peer, 38400);
    Type("ATE0\r");
    TakeToPc(Peer);
  }
  void TearDown() override {
    ClosePeer(Peer);
    for (int fd : Clients) ::close(fd);
    ResetPc();
  }

  // The host completes the connection from the listen backlog, so this returns before the peer has
  // accepted anything; the line starts ringing only at a later pump.
  int Caller(bool ipv6 = false) {
    const int fd = ConnectLoopback(Peer.Telnet.Port, ipv6);
    if (fd >= 0) Clients.push_back(fd);
    return fd;
  }
  void Type(const std::string& text) {
    for (char c : text) PeerDeliver(Peer, static_cast<uint8_t>(c));
  }
  // Pumps until the PC has been given `text`; returns all it was given.
  std::string ToPcUntil(const std::string& text) {
    for (int waited = 0; waited < kWaitMilliseconds; ++waited) {
      PumpPeer(Peer);
      if (Got.find(text) != std::string::npos) break;
      // Gathered over the turns, because the text may come in pieces. On a time-out the caller
      // still gets whatever came, which then shows in the failed comparison.
      Got += TakeToPc(Peer);
      if (Got.find(text) != std::string::npos) break;
      ::usleep(1000);
    }
    std::string all;
    all.swap(Got);
    return all;
  }
  // A caller on line: rung, answered, the opening read.
  int Answered() {
    // EXPECT and not ASSERT, since ASSERT needs a function that returns void.
    const int fd = Caller();
    EXPECT_GE(fd, 0);
    // Searched for and not compared whole, because results of earlier commands may still be queued
    // in front of it.
    EXPECT_NE(ToPcUntil("RING").find("\r\nRING\r\n"), std::string::npos);
    Type("ATA\r");
    EXPECT_NE(ToPcUntil("CONNECT").find("\r\nCONNECT 38400\r\n"), std::string::npos);
    // The expected opening comes from a protocol state of its own, so the peer's is left alone.
    // Reading it here means a test sees only what follows the opening.
    TelnetProtocol fresh;
    const std::string opening = TelnetOpening(fresh);
    EXPECT_EQ(ReadFor(fd, Peer, opening.size()).Bytes, opening);
    return fd;
  }

  SerialPeer Peer;
  std::vector<int> Clients;
  std::string Got;
};

TEST_F(TelnetPeerTest, ACallerRingsIsAnsweredAndTalksThroughTheProtocol) {
  const int fd = Caller();
  ASSERT_GE(fd, 0);
  // The first ring is due as soon as the call is accepted and the next one six seconds later, so
  // exactly one is expected.
  EXPECT_EQ(ToPcUntil("RING"), "\r\nRING\r\n");
  EXPECT_FALSE(Peer.Carrier) << "no carrier before the answer";
  Type("ATA\r");
  EXPECT_EQ(ToPcUntil("CONNECT"), "\r\nCONNECT 38400\r\n");
  EXPECT_TRUE(Peer.Carrier);
  // The caller gets the offers and nothing of the modem's talk.
  EXPECT_EQ(ReadFor(fd, Peer, 18).Bytes,
            Bytes({255, 251, 0, 255, 251, 1, 255, 251, 3, 255, 253, 0, 255, 253, 3, 255, 253, 24}));
  // The caller agrees (and says it will not give its terminal type).
  Write(fd, Bytes({255, 253, 0, 255, 253, 1, 255, 253, 3, 255, 251, 0, 255, 251, 3, 255, 252, 24}));
  // A doubled IAC is the byte 255 for the PC; a single one never reaches it.
  Write(fd, Bytes({'h', 'i', 255, 255, 255, 241, '!'}));
  EXPECT_EQ(ToPcUntil("!"), Bytes({'h', 'i', 255, '!'}));
  // The PC's 255 goes out doubled; the answers to the caller's agreement were none.
  Type(Bytes({'o', 'k', 255, '.'}));
  EXPECT_EQ(ReadFor(fd, Peer, 5).Bytes, Bytes({'o', 'k', 255, 255, '.'}));
}

TEST_F(TelnetPeerTest, AutoAnswerAfterTheRingsOfS0) {
  // With S0 at 1 the first ring already meets the count (1 >= 1), so Ring answers in the same
  // service and CONNECT follows RING without an ATA.
  Type("ATS0=1\r");
  EXPECT_EQ(ToPcUntil("OK"), "\r\nOK\r\n");
  const int fd = Caller();
  ASSERT_GE(fd, 0);
  EXPECT_EQ(ToPcUntil("CONNECT"), "\r\nRING\r\n\r\nCONNECT 38400\r\n");
  EXPECT_TRUE(Peer.Carrier);
  EXPECT_EQ(Peer.Telnet.Modem.Registers[1], 1) << "S1 counts the rings";
}

TEST_F(TelnetPeerTest, ConnectGivesTheSpeedThePcSet) {
  // The speed is looked up when the call is answered, so this replaces the 38400 from SetUp.
  PeerSetSpeed(Peer, 2400);
  Caller();
  ToPcUntil("RING");
  Type("ATA\r");
  EXPECT_EQ(ToPcUntil("CONNECT"), "\r\nCONNECT 2400\r\n");
}

TEST_F(TelnetPeerTest, DtrDropHangsUpAndTheLineListensAgain) {
  const int fd = Answered();
  Type("Goodbye\r\n");
  // Dropping DTR hangs up inside this call: the queue is flushed to the caller first, then the FIN
  // is sent, and then NO CARRIER goes to the PC.
  PeerSetModemLines(Peer, false, true);
  EXPECT_FALSE(Peer.Carrier);
  EXPECT_EQ(ToPcUntil("NO CARRIER"), "\r\nNO CARRIER\r\n");
  const Reading r = ReadToEnd(fd, Peer);
  EXPECT_EQ(r.Bytes, "Goodbye\r\n") << "the last words go before the connection closes";
  EXPECT_TRUE(r.Ended);
  // The reset after the call is still running, but it matters only while DTR is low; with DTR up a
  // new caller rings at once.
  PeerSetModemLines(Peer, true, true);
  ASSERT_GE(Caller(), 0);
  EXPECT_EQ(ToPcUntil("RING"), "\r\nRING\r\n");
}

TEST_F(TelnetPeerTest, EscapeThenHangUpCommand) {
  UseVirtualClock({2024, 1, 1, 12, 0, 0, 0});
  const int fd = Answered();
  // The silence before the pluses counts from the answer, which sets the time of the last data.
  // The escape also needs silence after them, and it is noticed only when the peer is serviced,
  // hence the pump in the next check.
  PcSleepMilliseconds(1100);
  Type("+++");
  PcSleepMilliseconds(1100);
  EXPECT_EQ(ToPcUntil("OK"), "\r\nOK\r\n");
  EXPECT_TRUE(Peer.Carrier) << "the call stays up in the command state";
  Type("ATH\r");
  // This OK comes from the command parser and is sent before the hang-up, which reports nothing
  // itself.
  EXPECT_EQ(ToPcUntil("OK"), "\r\nOK\r\n");
  EXPECT_FALSE(Peer.Carrier);
  const Reading r = ReadToEnd(fd, Peer);
  EXPECT_TRUE(r.Ended);
  EXPECT_EQ(r.Bytes, "+++") << "the escape goes out as data, the command does not";
  UseRealClock();
}

TEST_F(TelnetPeerTest, EscapeThenBackOnLine) {
  UseVirtualClock({2024, 1, 1, 12, 0, 0, 0});
  const int fd = Answered();
  PcSleepMilliseconds(1100);
  Type("+++");
  PcSleepMilliseconds(1100);
  ToPcUntil("OK");
  // Valid only from the command state of a live call; without one ATO gets NO CARRIER. Going back
  // on line reports the speed again, as the answer did.
  Type("ATO\r");
  EXPECT_EQ(ToPcUntil("CONNECT"), "\r\nCONNECT 38400\r\n");
  Type("x");
  EXPECT_EQ(ReadFor(fd, Peer, 4).Bytes, "+++x");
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
  PumpPeer(Peer);
  EXPECT_EQ(TakeToPc(Peer), "") << "no OK: the modem stays on line";
  EXPECT_EQ(Peer.Telnet.Call, TelnetCall::kOnline);
  // On line, every byte goes to the caller and none to the command parser.
  Type("ATH");
  EXPECT_EQ(ReadFor(fd, Peer, 6).Bytes, "+++ATH") << "all of it reaches the caller";
  EXPECT_TRUE(Peer.Carrier);
  PeerSetModemLines(Peer, false, true);
  EXPECT_FALSE(Peer.Carrier);
  EXPECT_EQ(ToPcUntil("NO CARRIER"), "\r\nNO CARRIER\r\n");
  EXPECT_TRUE(ReadToEnd(fd, Peer).Ended);
  UseRealClock();
}

TEST_F(TelnetPeerTest, TheCallerHangingUpDropsCarrier) {
  struct Case {
    const char* What;
    bool Reset;  // closed with a reset instead of a FIN
  };
  // A FIN shows up as a read of 0 and a reset as a read error, and both have to end the call in
  // the same way. The second round also shows that the line can be used again after the first.
  for (const Case& c : {Case{"close", false}, Case{"reset", true}}) {
    const int fd = Answered();
    if (c.Reset) {
      // Lingering switched on with a time of zero makes close send a reset.
      linger hard{1, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    }
    ::shutdown(fd, SHUT_RDWR);
    // Taken off the list as well, or TearDown would close the same number again, which may belong
    // to another socket by then.
    if (c.Reset) ::close(fd), Clients.pop_back();
    EXPECT_EQ(ToPcUntil("NO CARRIER"), "\r\nNO CARRIER\r\n") << c.What;
    EXPECT_FALSE(Peer.Carrier) << c.What;
    EXPECT_EQ(Peer.Telnet.Call, TelnetCall::kNone) << c.What;
  }
}

TEST_F(TelnetPeerTest, ASecondCallerGetsTheBusyText) {
  const int first = Answered();
  const int second = Caller();
  ASSERT_GE(second, 0);
  // Before turning the second caller away, the peer peeks at the first one's connection; it is
  // still open, so the line stays busy.
  const Reading r = ReadToEnd(second, Peer);
  EXPECT_EQ(r.Bytes, kTelnetBusyText);
  EXPECT_TRUE(r.Ended);
  EXPECT_TRUE(Peer.Carrier) << "the first caller stays on";
  Write(first, "still here");
  EXPECT_EQ(ToPcUntil("here"), "still here");
  EXPECT_EQ(Peer.Telnet.BusyRefusals, 1u);
}

TEST_F(TelnetPeerTest, CallersAreBusyWhileDtrIsLowOrTheModemIsOffHook) {
  struct Case {
    const char* What;
    bool Dtr;
    std::string Command;
  };
  // In the DTR case no call has gone before, so no reset is running and the caller is refused
  // instead of held. In the other, M0 follows H1 on one line, so going off hook must survive a
  // later command.
  for (const Case& c : {Case{"DTR low", false, ""}, Case{"off hook", true, "ATH1M0\r"}}) {
    PeerSetModemLines(Peer, c.Dtr, true);
    Type(c.Command);
    const int fd = Caller();
    ASSERT_GE(fd, 0);
    const Reading r = ReadToEnd(fd, Peer);
    EXPECT_EQ(r.Bytes, kTelnetBusyText) << c.What;
    EXPECT_FALSE(Peer.Carrier);
    // DTR first, since ATH0 would be ignored while it is low.
    PeerSetModemLines(Peer, true, true);
    Type("ATH0\r");
  }
  // Takes the OKs piled up in the loop off the queue, so that the RING below can be compared
  // exactly.
  ToPcUntil("OK");
  ASSERT_GE(Caller(), 0);
  EXPECT_EQ(ToPcUntil("RING"), "\r\nRING\r\n") << "back on hook, the line rings again";
}

// After a call the BBS drops DTR for a moment: a caller who calls then is
// held ringing, with no RING for the PC, until DTR is up again; one whose
// line stays down past the reset hears busy.
TEST_F(TelnetPeerTest, ACallerDuringTheResetAfterACallIsHeldRingingUntilDtrIsUp) {
  UseVirtualClock({2024, 1, 1, 12, 0, 0, 0});
  // The order matters: the first round refuses nobody, so the check for zero refusals also holds
  // in the second, which ends with one.
  for (const bool dtr_comes_back : {true, false}) {
    const int first = Answered();
    ::close(first);
    EXPECT_NE(ToPcUntil("NO CARRIER").find("NO CARRIER"), std::string::npos);
    PeerSetModemLines(Peer, false, true);  // the BBS answers the lost carrier
    const int second = Caller();
    ASSERT_GE(second, 0);
    for (int i = 0; i < 50; ++i) {
      PumpPeer(Peer);
      ::usleep(1000);
    }
    EXPECT_EQ(TakeToPc(Peer), "") << "no RING while DTR is low";
    EXPECT_EQ(Peer.Telnet.Call, TelnetCall::kRinging);
    EXPECT_EQ(Peer.Telnet.BusyRefusals, 0u);
    if (dtr_comes_back) {
      // Well inside the five seconds of the reset. The ring was due from the moment the caller was
      // accepted, so it comes at the first service after DTR is up.
      PcSleepMilliseconds(900);
      PeerSetModemLines(Peer, true, true);
      EXPECT_EQ(ToPcUntil("RING"), "\r\nRING\r\n");
      Type("ATA\r");
      EXPECT_NE(ToPcUntil("CONNECT").find("CONNECT 38400"), std::string::npos);
      ::close(second);
      ToPcUntil("NO CARRIER");
    } else {
      // 5,000,000 microseconds make 5000 ms, plus 100 to be past the end of the reset. The next
      // service then finds DTR low with no reset to excuse it, and turns the caller away.
      PcSleepMilliseconds(static_cast<int>(kTelnetResetMicroseconds / 1000) + 100);
      PumpPeer(Peer);
      EXPECT_EQ(ReadToEnd(second, Peer).Bytes, kTelnetBusyText);
      EXPECT_EQ(Peer.Telnet.Call, TelnetCall::kNone);
    }
  }
  UseRealClock();
}

TEST_F(TelnetPeerTest, ACallNobodyAnswersEndsAfterItsRings) {
  UseVirtualClock({2024, 1, 1, 12, 0, 0, 0});
  const int fd = Caller();
  ToPcUntil("RING");
  std::string rings;
  // Each step is one ring interval. Steps one to nine bring rings 2 to 10, the tenth finds the
  // limit reached and ends the call, and the last two show that nothing rings afterwards.
  for (int i = 0; i < kTelnetRingLimit + 2; ++i) {
    PcSleepMilliseconds(6000);
    PumpPeer(Peer);
    rings += TakeToPc(Peer);
  }
  size_t count = 0;
  for (size_t at = rings.find("RING"); at != std::string::npos; at = rings.find("RING", at + 1)) {
    ++count;
  }
  // One less than the limit, because the first ring was taken before the loop.
  EXPECT_EQ(count, static_cast<size_t>(kTelnetRingLimit - 1)) << rings;
  const Reading r = ReadToEnd(fd, Peer);
  EXPECT_TRUE(r.Ended);
  EXPECT_NE(r.Bytes.find("No answer"), std::string::npos) << r.Bytes;
  EXPECT_EQ(Peer.Telnet.Call, TelnetCall::kNone);
  UseRealClock();
}

TEST_F(TelnetPeerTest, ACallerWhoStopsReadingNeverHoldsThePc) {
  const int fd = Answered();
  // A small receive buffer makes the connection fill up sooner.
  int small = 4096;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  const std::string block(1 << 16, 'x');
  for (int i = 0; i < 64; ++i) {  // 4 MiB, far past what the host keeps for a caller
    for (char c : block) PeerDeliver(Peer, static_cast<uint8_t>(c));
    ServicePeer(Peer);
  }
  // Once the host takes no more, bytes wait in Outgoing up to its bound and the rest are counted
  // as dropped; a full connection is not taken for a broken one.
  EXPECT_LE(Peer.Outgoing.size(), kPeerOutgoingBound);
  EXPECT_GT(Peer.DroppedOutgoing, 0u);
  EXPECT_TRUE(Peer.Carrier) << "a caller who does not read is still on line";
}

TEST_F(TelnetPeerTest, AFloodingCallerIsHeldBackByTheHost) {
  const int fd = Answered();
  const std::string block(1 << 16, 'y');
  size_t sent = 0;
  for (int i = 0; i < 256; ++i) {  // until the host takes no more, at most 16 MiB
    // Does not wait, so a full connection ends the loop. A send may take only part of the block,
    // hence the sum of what was really taken.
    const ssize_t n = ::send(fd, block.data(), block.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
    PumpPeer(Peer);
  }
  for (int i = 0; i < 100; ++i) PumpPeer(Peer);
  // Without more sent than the bound, the next check would prove nothing.
  EXPECT_GT(sent, kPeerIncomingBound);
  EXPECT_LE(Peer.ToPc.size(), kPeerIncomingBound) << "read ahead no further than the bound";
  // Once the PC reads, the rest follows.
  size_t taken = 0;
  for (int i = 0; i < 200000 && taken < sent; ++i) {
    taken += Peer.ToPc.size();
    Peer.ToPc.clear();
    PumpPeer(Peer);
    if (Peer.ToPc.empty()) ::usleep(100);
  }
  // The block holds no byte 255, so the protocol removes nothing and the counts must match
  // exactly: held back, but not lost.
  EXPECT_EQ(taken, sent);
}

TEST_F(TelnetPeerTest, NegotiationFloodsAndEndlessSubnegotiationsStayBounded) {
  const int fd = Answered();
  std::string flood;
  for (int i = 0; i < 20000; ++i) flood += Bytes({255, 253, 5, 255, 251, 32});
  flood += Bytes({255, 250, 24, 0}) + std::string(1 << 18, 'Z');  // never ends
  // Sent before any pump, so the host has to buffer all 382,148 bytes: 120,000 of negotiation, 4
  // that open the subnegotiation and 262,144 of filler.
  Write(fd, flood);
  for (int i = 0; i < 200; ++i) PumpPeer(Peer);
  EXPECT_EQ(TakeToPc(Peer), "") << "no negotiation byte reaches the PC";
  EXPECT_LE(Peer.Telnet.Protocol.Subnegotiation.size(), kTelnetSubnegotiationLimit);
  // Three refusals for each of the two options, against 20,000 requests for each.
  const std::string refusals =
      Bytes({255, 252, 5, 255, 254, 32, 255, 252, 5, 255, 254, 32, 255, 252, 5, 255, 254, 32});
  EXPECT_EQ(ReadFor(fd, Peer, refusals.size()).Bytes, refusals);
  // A short wait, because a check that nothing comes always uses up its whole time.
  EXPECT_EQ(ReadUntil(
                fd, Peer, [](const std::string& b) { return !b.empty(); }, 200)
                .Bytes,
            "")
      << "a refusal is repeated a few times only";
  // The first two bytes end the subnegotiation left open above; until then the text would be
  // swallowed as part of it.
  Write(fd, Bytes({255, 240}) + "typed");
  EXPECT_EQ(ToPcUntil("typed"), "typed");
}

TEST_F(TelnetPeerTest, AFloodOfConnectionsIsTurnedAwayWithinBounds) {
  const int fd = Answered();
  // Listing the directory opens a descriptor too, but it does so in both counts and cancels out.
  const auto open_descriptors = [] {
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                         std::filesystem::directory_iterator{});
  };
  const auto before = open_descriptors();
  int connected = 0;
  for (int i = 0; i < 2000; ++i) {
    const int c = ConnectLoopback(Peer.Telnet.Port);
    if (c >= 0) {
      ++connected;
      ::close(c);
    }
    // A service takes up to 16 connections, so pumping every eighth turn keeps ahead of the
    // backlog of 64.
    if (i % 8 == 0) PumpPeer(Peer);
  }
  for (int i = 0; i < 50; ++i) PumpPeer(Peer);
  EXPECT_GT(connected, 0);
  EXPECT_GT(Peer.Telnet.BusyRefusals, 0u);
  EXPECT_LE(Peer.Telnet.Closing.size(), kTelnetClosingLimit);
  // Beyond the descriptors open before, only connections waiting out their close may remain.
  EXPECT_LE(open_descriptors(), before + static_cast<long>(kTelnetClosingLimit));
  Write(fd, "still on");
  EXPECT_EQ(ToPcUntil("on"), "still on") << "the caller on line stays on";
}

TEST_F(TelnetPeerTest, ClosingThePeerClosesTheListeningSocket) {
  const uint16_t port = Peer.Telnet.Port;
  ASSERT_NE(port, 0);
  // A call is up, so closing has to deal with a caller on line as well as with the listening
  // socket.
  Answered();
  ClosePeer(Peer);
  EXPECT_EQ(Peer.Kind, PeerKind::kMemory);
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
  // SO_REUSEADDR does not help here: the port has a socket listening on it, so bind or listen
  // fails.
  EXPECT_FALSE(ListenTelnetPeer(b, "127.0.0.1:" + std::to_string(a.Telnet.Port)));
  EXPECT_NE(b.Error.find("cannot listen"), std::string::npos) << b.Error;
  // In turn: no port at all, a name instead of a numeric address, a port above 65535 that passes
  // the five-digit check, five address parts, and a bracket with no colon after it. The peer's
  // kind changes only after listening has succeeded.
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
  // A host without IPv6 cannot listen here, which says nothing about the peer.
  if (!ListenTelnetPeer(peer, "[::1]:0")) GTEST_SKIP() << "no IPv6 here: " << peer.Error;
  EXPECT_EQ(peer.Telnet.Address.rfind("[::1]:", 0), 0u) << peer.Telnet.Address;
  PeerSetModemLines(peer, true, true);
  const int fd = ConnectLoopback(peer.Telnet.Port, true);
  ASSERT_GE(fd, 0);
  std::string got;
  // Pumps by hand, as there is no fixture. DTR was raised above; without it the caller would hear
  // busy and no RING would come.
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
