// The telnet protocol byte by byte: what the caller's bytes give the PC and
// what the line answers, and what the PC's bytes become on the wire.
#include "tarn/pc/telnet_protocol.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarn {

namespace pc {
namespace {

// Appending byte by byte keeps the zeros, which are needed here both as option 0 (binary) and as
// the NUL after a CR.
std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

// Written out here instead of taken from the header, so a wrong value there makes the tests fail
// rather than agree with itself.
constexpr int IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240;

struct FromCaller {
  std::string Data;
  std::string Replies;
};

FromCaller Feed(TelnetProtocol& p, const std::string& bytes) {
  FromCaller out;
  TelnetFromCaller(p, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), out.Data,
                   out.Replies);
  return out;
}

// The caller's answers to the opening, as a BBS terminal program gives them.
void AgreeToTheOpening(TelnetProtocol& p) {
  TelnetOpening(p);
  const FromCaller r = Feed(
      p, Bytes({IAC, DO, 0, IAC, DO, 1, IAC, DO, 3, IAC, WILL, 0, IAC, WILL, 3, IAC, WONT, 24}));
  ASSERT_EQ(r.Replies, "") << "answers to our own requests are not answered";
  ASSERT_EQ(r.Data, "");
}

TEST(TelnetProtocolTest, OpeningOffersBinaryEchoAndGoAheadSuppressionAndAsksTheTerminal) {
  TelnetProtocol p;
  EXPECT_EQ(TelnetOpening(p),
            Bytes({IAC, WILL, 0, IAC, WILL, 1, IAC, WILL, 3, IAC, DO, 0, IAC, DO, 3, IAC, DO, 24}));
  EXPECT_EQ(TelnetOpening(p), "") << "asked once";
  AgreeToTheOpening(p);
  EXPECT_TRUE(p.Local[kTelnetEcho].Enabled);
  EXPECT_TRUE(p.Local[kTelnetBinary].Enabled);
  EXPECT_TRUE(p.Remote[kTelnetBinary].Enabled);
  EXPECT_TRUE(p.Remote[kTelnetSuppressGoAhead].Enabled);
  EXPECT_FALSE(p.Remote[kTelnetTerminalType].Enabled);
}

// Requests the caller makes on his own, and what the line answers.
TEST(TelnetProtocolTest, RequestsAreAcceptedOrRefusedAndNeverAnsweredTwice) {
  struct Case {
    const char* What;
    std::string In;
    std::string Replies;
  };
  const std::vector<Case> cases = {
      {"caller will binary", Bytes({IAC, WILL, 0}), Bytes({IAC, DO, 0})},
      {"caller will binary twice", Bytes({IAC, WILL, 0, IAC, WILL, 0}), Bytes({IAC, DO, 0})},
      {"caller asks us to echo", Bytes({IAC, DO, 1}), Bytes({IAC, WILL, 1})},
      {"caller will echo: refused", Bytes({IAC, WILL, 1}), Bytes({IAC, DONT, 1})},
      {"caller asks for linemode: refused", Bytes({IAC, DO, 34}), Bytes({IAC, WONT, 34})},
      {"caller will window size", Bytes({IAC, WILL, 31}), Bytes({IAC, DO, 31})},
      {"caller will terminal speed: refused", Bytes({IAC, WILL, 32}), Bytes({IAC, DONT, 32})},
      {"caller turns off what is off", Bytes({IAC, WONT, 0, IAC, DONT, 1}), ""},
      {"caller turns binary on, then off", Bytes({IAC, WILL, 0, IAC, WONT, 0}),
       Bytes({IAC, DO, 0, IAC, DONT, 0})},
      {"a refusal is repeated only so often",
       Bytes({IAC, DO, 5, IAC, DO, 5, IAC, DO, 5, IAC, DO, 5, IAC, DO, 5}),
       Bytes({IAC, WONT, 5, IAC, WONT, 5, IAC, WONT, 5})},
  };
  for (const Case& c : cases) {
    TelnetProtocol p;
    const FromCaller r = Feed(p, c.In);
    EXPECT_EQ(r.Replies, c.Replies) << c.What;
    EXPECT_EQ(r.Data, "") << c.What << ": a negotiation byte reached the PC";
  }
}

TEST(TelnetProtocolTest, TerminalTypeIsAskedOnceTheCallerWillSayIt) {
  TelnetProtocol p;
  TelnetOpening(p);
  FromCaller r = Feed(p, Bytes({IAC, WILL, 24}));
  EXPECT_EQ(r.Replies, Bytes({IAC, SB, 24, 1, IAC, SE}));
  r = Feed(p, Bytes({IAC, SB, 24, 0}) + "ANSI-BBS" + Bytes({IAC, SE}) + "hi");
  EXPECT_EQ(p.TerminalType, "ANSI-BBS");
  EXPECT_EQ(r.Data, "hi");
}

// A terminal that names itself is asked its window size; the size it gives
// (IAC doubled inside, as any byte 255) is kept, and so is a later change.
TEST(TelnetProtocolTest, TheWindowSizeIsAskedAfterTheTerminalTypeAndKept) {
  TelnetProtocol p;
  TelnetOpening(p);
  Feed(p, Bytes({IAC, WILL, 24}));
  FromCaller r = Feed(p, Bytes({IAC, SB, 24, 0}) + "XTERM" + Bytes({IAC, SE}));
  EXPECT_EQ(r.Replies, Bytes({IAC, DO, 31}));
  EXPECT_EQ(p.TerminalType, "XTERM");
  EXPECT_EQ(p.Columns, 0);
  r = Feed(p, Bytes({IAC, WILL, 31, IAC, SB, 31, 0, 132, 0, 50, IAC, SE, 'k'}));
  EXPECT_EQ(r.Replies, "") << "the answer to our own request";
  EXPECT_EQ(r.Data, "k");
  EXPECT_EQ(p.Columns, 132);
  EXPECT_EQ(p.Rows, 50);
  Feed(p, Bytes({IAC, SB, 31, 1, IAC, IAC, 0, 40, IAC, SE}));
  EXPECT_EQ(p.Columns, 511);
  EXPECT_EQ(p.Rows, 40);
  r = Feed(p, Bytes({IAC, SB, 24, 0}) + "VT100" + Bytes({IAC, SE}));
  EXPECT_EQ(r.Replies, "") << "asked once";
  // A size from a caller who never agreed to give one is not taken.
  TelnetProtocol q;
  Feed(q, Bytes({IAC, SB, 31, 0, 80, 0, 24, IAC, SE}));
  EXPECT_EQ(q.Columns, 0);
}

// What the caller types, as the PC receives it.
TEST(TelnetProtocolTest, TypedBytesReachThePcAsTheProtocolMeansThem) {
  struct Case {
    const char* What;
    bool Binary;  // the caller agreed to send binary
    std::string In;
    std::string Data;
  };
  const std::vector<Case> cases = {
      {"plain text", false, "abc", "abc"},
      {"doubled IAC is 255", true, Bytes({'a', IAC, IAC, 'b'}), Bytes({'a', 255, 'b'})},
      {"CR NUL is CR", false, Bytes({'x', 13, 0, 'y'}), Bytes({'x', 13, 'y'})},
      {"CR LF is CR", false, Bytes({'x', 13, 10, 'y'}), Bytes({'x', 13, 'y'})},
      {"CR LF stays in binary", true, Bytes({13, 10}), Bytes({13, 10})},
      {"commands vanish", false, Bytes({'a', IAC, 241, IAC, 246, IAC, 249, 'b'}), "ab"},
      {"a subnegotiation vanishes", false, Bytes({'a', IAC, SB, 31, 0, 80, 0, 24, IAC, SE, 'b'}),
       "ab"},
      {"IAC within a subnegotiation", false, Bytes({IAC, SB, 31, IAC, IAC, 1, IAC, SE, 'z'}), "z"},
      {"a subnegotiation without SE ends at the next command", false,
       Bytes({IAC, SB, 24, 0, 'x', IAC, WILL, 0, 'q'}), "q"},
  };
  for (const Case& c : cases) {
    TelnetProtocol p;
    if (c.Binary) Feed(p, Bytes({IAC, WILL, 0}));
    // Byte by byte as well as whole: a read may end anywhere.
    EXPECT_EQ(Feed(p, c.In).Data, c.Data) << c.What;
    TelnetProtocol q;
    if (c.Binary) Feed(q, Bytes({IAC, WILL, 0}));
    std::string data;
    for (char b : c.In) data += Feed(q, std::string(1, b)).Data;
    EXPECT_EQ(data, c.Data) << c.What << ", byte by byte";
  }
}

TEST(TelnetProtocolTest, AnEndlessSubnegotiationKeepsItsBound) {
  TelnetProtocol p;
  Feed(p, Bytes({IAC, SB, 24, 0}));
  const std::string flood(1 << 20, 'A');
  const FromCaller r = Feed(p, flood);
  EXPECT_EQ(r.Data, "");
  EXPECT_LE(p.Subnegotiation.size(), kTelnetSubnegotiationLimit);
  EXPECT_EQ(Feed(p, Bytes({IAC, SE}) + "ok").Data, "ok");
}

// What the PC sends, as it goes to the caller.
TEST(TelnetProtocolTest, BytesToTheCallerDoubleIacAndKeepCrWhole) {
  struct Case {
    const char* What;
    bool Binary;  // the caller agreed that we send binary
    std::string In;
    std::string Out;
  };
  const std::vector<Case> cases = {
      {"IAC doubled", true, Bytes({'a', 255, 'b'}), Bytes({'a', 255, 255, 'b'})},
      {"IAC doubled in text mode", false, Bytes({255}), Bytes({255, 255})},
      {"CR LF in binary", true, "\r\n", "\r\n"},
      {"bare CR in binary", true, "a\rb", "a\rb"},
      {"CR LF in text mode", false, "a\r\nb", "a\r\nb"},
      {"bare CR in text mode", false, "a\rb", Bytes({'a', 13, 0, 'b'})},
      {"two CRs in text mode", false, "\r\r\n", Bytes({13, 0, 13, 10})},
  };
  for (const Case& c : cases) {
    TelnetProtocol p;
    if (c.Binary) Feed(p, Bytes({IAC, DO, 0}));
    std::string out;
    for (char b : c.In) TelnetToCaller(p, static_cast<uint8_t>(b), out);
    EXPECT_EQ(out, c.Out) << c.What;
  }
}

}  // namespace
}  // namespace pc

}  // namespace tarn
