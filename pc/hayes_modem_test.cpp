// The modem's command side: the PC's command lines, their echo and results,
// the actions the line carries out, and the escape from the data state.
#include "tarn/pc/hayes_modem.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarn {

namespace pc {
namespace {

// What one stretch of typing brought back: echo and results as one text, and the actions in order
// without kNone.
struct Typed {
  std::string ToPc;
  std::vector<ModemAction> Actions;
};

// The modem keeps its state between calls, so a test can send a set-up line first and then look at
// the next line's output alone.
Typed Type(HayesModem& m, const std::string& text) {
  Typed t;
  for (char c : text) {
    const ModemAction a = ModemCommandByte(m, static_cast<uint8_t>(c), t.ToPc);
    if (a != ModemAction::kNone) t.Actions.push_back(a);
  }
  return t;
}

TEST(HayesModemTest, CommandLinesAndTheirResults) {
  struct Case {
    const char* What;
    std::string Typed;  // after ATE0, so that no echo mixes in
    std::string ToPc;
    std::vector<ModemAction> Actions;
  };
  // Commands on one line run from left to right and share one final OK: `S0=2S0?` stores 2, prints
  // it as 002, then the OK. A, D and O leave the text empty because the line gives their result
  // later, while H gives both its action and the OK. The overlong line has 65 characters after AT
  // against a limit of 60.
  const std::vector<Case> cases = {
      {"AT", "AT\r", "\r\nOK\r\n", {}},
      {"lower case", "at\r", "\r\nOK\r\n", {}},
      {"unknown commands", "AT&C1&D2X4M0L0\\N3%C0\r", "\r\nOK\r\n", {}},
      {"answer", "ATA\r", "", {ModemAction::kAnswer}},
      {"answer ends the line", "ATAZ\r", "", {ModemAction::kAnswer}},
      {"hang up", "ATH0\r", "\r\nOK\r\n", {ModemAction::kHangUp}},
      {"hang up, H alone", "ATH\r", "\r\nOK\r\n", {ModemAction::kHangUp}},
      {"off hook", "ATH1M0\r", "\r\nOK\r\n", {ModemAction::kOffHook}},
      {"dial", "ATDT5551234\r", "", {ModemAction::kDial}},
      {"back on line", "ATO\r", "", {ModemAction::kOnline}},
      {"register set and read", "ATS0=2S0?\r", "\r\n002\r\n\r\nOK\r\n", {}},
      {"register past the last", "ATS99=1\r", "\r\nERROR\r\n", {}},
      {"numeric results", "ATV0\r", "0\r", {}},
      {"quiet", "ATQ1\r", "", {}},
      {"backspace", "ATX\bS0?\r", "\r\n000\r\n\r\nOK\r\n", {}},
      {"noise before AT", "xyzAT\r", "\r\nOK\r\n", {}},
      {"no AT, no result", "hello\r", "", {}},
      {"too long a line", "AT" + std::string(kModemLineLimit + 5, 'X') + "\r", "\r\nERROR\r\n", {}},
  };
  for (const Case& c : cases) {
    HayesModem m;
    // This line is itself still echoed and answered OK; ignoring the return value keeps that out
    // of the comparison.
    Type(m, "ATE0\r");
    const Typed t = Type(m, c.Typed);
    EXPECT_EQ(t.ToPc, c.ToPc) << c.What;
    EXPECT_EQ(t.Actions, c.Actions) << c.What;
  }
}

TEST(HayesModemTest, EchoIsOnAtPowerOnAndAfterZ) {
  HayesModem m;
  EXPECT_EQ(Type(m, "ATE0\r").ToPc, "ATE0\r\r\nOK\r\n");
  EXPECT_EQ(Type(m, "AT\r").ToPc, "\r\nOK\r\n");
  // Z comes last, so it undoes the S0 and V0 before it as well as the E0 of the earlier line.
  Type(m, "ATS0=3V0Z\r");
  EXPECT_EQ(m.Registers[0], 0) << "Z resets the registers";
  EXPECT_TRUE(m.Verbose);
  EXPECT_EQ(Type(m, "AT\r").ToPc, "AT\r\r\nOK\r\n");
}

TEST(HayesModemTest, ResultTexts) {
  HayesModem m;
  EXPECT_EQ(ModemResultText(m, ModemResult::kConnect, 38400), "\r\nCONNECT 38400\r\n");
  EXPECT_EQ(ModemResultText(m, ModemResult::kNoCarrier), "\r\nNO CARRIER\r\n");
  EXPECT_EQ(ModemResultText(m, ModemResult::kRing), "\r\nRING\r\n");
  m.Verbose = false;
  // The number is the result's position in ModemResult counted from 0, and no line feed goes with
  // it.
  EXPECT_EQ(ModemResultText(m, ModemResult::kNoCarrier), "3\r");
}

// "+++" is an escape only with a second of nothing before and after it.
TEST(HayesModemTest, EscapeNeedsItsGuardTimes) {
  constexpr int64_t kSecond = 1'000'000;
  struct Case {
    const char* What;
    std::vector<std::pair<int64_t, char>> Bytes;  // when, what
    int64_t CheckedAt;
    bool Escaped;
  };
  // S12 starts at 50 fiftieths, one second. The guarded case is checked exactly that long after
  // its third plus (2,000,002 to 3,000,002), so a wait equal to the guard time is enough. "No
  // guard before" is checked 2.5 seconds after its pluses, so only the half second before them can
  // refuse it. A fourth plus counts as a byte after the escape.
  const std::vector<Case> cases = {
      {"guarded",
       {{0, 'a'}, {2 * kSecond, '+'}, {2 * kSecond + 1, '+'}, {2 * kSecond + 2, '+'}},
       3 * kSecond + 2,
       true},
      {"too soon after the pluses",
       {{0, 'a'}, {2 * kSecond, '+'}, {2 * kSecond, '+'}, {2 * kSecond, '+'}},
       2 * kSecond + kSecond / 2,
       false},
      {"no guard before",
       {{0, 'a'}, {kSecond / 2, '+'}, {kSecond / 2, '+'}, {kSecond / 2, '+'}},
       3 * kSecond,
       false},
      {"a byte after the pluses",
       {{0, 'a'}, {2 * kSecond, '+'}, {2 * kSecond, '+'}, {2 * kSecond, '+'}, {2 * kSecond, 'b'}},
       4 * kSecond,
       false},
      {"two pluses only", {{0, 'a'}, {2 * kSecond, '+'}, {2 * kSecond, '+'}}, 4 * kSecond, false},
      {"four pluses",
       {{0, 'a'}, {2 * kSecond, '+'}, {2 * kSecond, '+'}, {2 * kSecond, '+'}, {2 * kSecond, '+'}},
       4 * kSecond,
       false},
  };
  for (const Case& c : cases) {
    HayesModem m;
    for (const auto& [when, byte] : c.Bytes) ModemDataByte(m, static_cast<uint8_t>(byte), when);
    EXPECT_EQ(ModemEscaped(m, c.CheckedAt), c.Escaped) << c.What;
    if (c.Escaped) {
      // The first true uses the escape up, so asking again a second later gives false.
      EXPECT_FALSE(ModemEscaped(m, c.CheckedAt + kSecond)) << c.What << ": once only";
    }
  }
}

// An escape character above 127 in S2 turns the escape off, as BBS set-up
// strings use it: no byte the caller's data carries brings the command state.
TEST(HayesModemTest, AnEscapeCharacterAbove127TurnsTheEscapeOff) {
  constexpr int64_t kSecond = 1'000'000;
  // 128 is the lowest value that turns the escape off; 300 does not fit the byte register and is
  // stored as 255.
  for (const char* setting : {"ATS2=128\r", "ATS2=255\r", "ATS2=300\r"}) {
    HayesModem m;
    std::string to_pc;
    for (const char* c = setting; *c; ++c) ModemCommandByte(m, static_cast<uint8_t>(*c), to_pc);
    EXPECT_NE(to_pc.find("OK"), std::string::npos) << setting;
    for (uint8_t escape : {uint8_t{'+'}, m.Registers[2]}) {
      int64_t now = 2 * kSecond;
      for (int i = 0; i < 3; ++i) ModemDataByte(m, escape, now++);
      EXPECT_FALSE(ModemEscaped(m, now + 2 * kSecond)) << setting << " byte " << int{escape};
    }
    std::string query;
    // Echo is still on here, so the reply includes the typed line, and the digits are searched for
    // within it.
    for (char c : std::string("ATS2?\r")) ModemCommandByte(m, static_cast<uint8_t>(c), query);
    EXPECT_NE(query.find(std::string(setting) == "ATS2=128\r" ? "128" : "255"), std::string::npos)
        << query;
  }
}

}  // namespace
}  // namespace pc

}  // namespace tarn
