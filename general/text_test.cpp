/*
 * Pins the text and number procedures to exact results, mostly through tables with the expected
 * value beside each input. Where a procedure also writes its result into the caller's variable,
 * the table tests compare both the return value and that variable. ReplaceAll and StripColourCodes
 * are further run on short random texts against slow, literal versions of their rules. The random
 * engines have fixed seeds, so a failing case comes back on the next run.
 */
#include "tarn/general/text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace tarn {

namespace {

using std::string;

// ---- Search and cut -------------------------------------------------------

struct FindCase {
  string Text;
  string Find;
  // 1-based, with 0 for not found: "WORK" matches "Network" at index 3 and gives 4.
  int32_t Position;
};

TEST(FindNoCaseTest, PositionsUnderTheNoCaseComparison) {
  // An empty text gives 0 even for an empty find, because it is tested first; an empty find in
  // "abc" gives 1. '[' and '{' differ by 32 just as 'A' and 'a' do, so folding by that bit alone
  // would match them.
  const std::vector<FindCase> cases = {
      {"Network", "WORK", 4}, {"network", "NeTw", 1}, {"", "", 0},
      {"", "a", 0},           {"abc", "", 1},         {"abc", "abcd", 0},
      {"abcabc", "CA", 3},    {"x\xe4y", "\xc4", 0},  // only a-z have an upper case
      {"a[b", "A{B", 0},                              // '[' and '{' are not one letter
      {"aaa", "aa", 1},       {"abc", "c", 3},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FindNoCase(c.Text, c.Find), c.Position) << c.Text << " / " << c.Find;
  }
}

// Without the marker both halves are the whole text. An empty marker is found at position 1, so
// Before is empty and After is the whole text.
struct CutCase {
  string Text;
  string Marker;
  string Before;
  string After;
};

TEST(CutTest, BeforeAndAfterTheFirstMarker) {
  const std::vector<CutCase> cases = {
      {"key=value", "KEY=", "", "value"},
      {"key=value", "=", "key", "value"},
      {"a=b=c", "=", "a", "b=c"},
      {"no marker", "#", "no marker", "no marker"},
      {"abc", "", "", "abc"},
      {"", "", "", ""},
      {"abc", "c", "ab", ""},
      {"ABC", "abc", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TextBefore(c.Text, c.Marker), c.Before) << c.Text << " / " << c.Marker;
    EXPECT_EQ(TextAfter(c.Text, c.Marker), c.After) << c.Text << " / " << c.Marker;
  }
}

TEST(CutTest, BetweenCutsAtTheTerminatorEvenWithoutTheMarker) {
  // "x=" is missing, so TextAfter hands on the whole "ab cd" and the cut at the blank leaves "ab".
  // When the terminator is missing, as after "10" below, the rest is kept to its end.
  EXPECT_EQ(TextBetween("ab cd", "x=", " "), "ab");
  EXPECT_EQ(TextBetween("/NOTCALLED=30 /MAXSECURITY=10", "/maxsecurity=", " "), "10");
  EXPECT_EQ(TextBetween("/NOTCALLED=30 /MAXSECURITY=10", "/NOTCALLED=", " "), "30");
  EXPECT_EQ(TextBetween("a=b", "=", ";"), "b");
}

// ---- ReplaceAll -----------------------------------------------------------

struct ReplaceCase {
  string Text;
  string Find;
  string Replacement;
  string Result;
};

TEST(ReplaceAllTest, ResultsAndTheCallersVariable) {
  // In "aab" with "ab" by "ba" the rounds give "aba", then "baa". "aaa" with "a" by "A" takes the
  // one-pass route, since the no-case search finds "a" in "A" and restarting would never end.
  const std::vector<ReplaceCase> cases = {
      {"aabb", "ab", "", ""},
      {"aaabbb", "AB", "", ""},
      {"Sysop /C", " /c", "", "Sysop"},
      {"1@2@3", "@", " ", "1 2 3"},
      {"x\ny\n\n", "\n", "", "xy"},
      {"abc", "x", "y", "abc"},
      {"", "a", "b", ""},
      {"abc", "", "z", "abc"},  // empty find: nothing to look for
      // A replacement holding the find text: one pass from the left.
      {"a.b.c", ".", "..", "a..b..c"},
      {"Abab", "ab", "xAB", "xABxAB"},
      {"aaa", "a", "A", "AAA"},
      // Occurrences formed with the neighbours are replaced as well.
      {"aab", "ab", "ba", "baa"},
      {"abab", "ab", "b", "bb"},
      {"xaAbBy", "ab", "", "xy"},
  };
  for (const auto& c : cases) {
    string text = c.Text;
    EXPECT_EQ(ReplaceAll(text, c.Find, c.Replacement), c.Result)
        << c.Text << " / " << c.Find << " / " << c.Replacement;
    EXPECT_EQ(text, c.Result);
  }
}

// The loop as it reads: replace the first occurrence, search again from the
// start. Gives up (returns false) after `max_rounds`.
bool ReplaceByRestartingLoop(string& text, const string& find, const string& replacement,
                             int max_rounds) {
  // On false the text is left half replaced, so a caller has to drop the case rather than compare
  // it.
  for (int round = 0; FindNoCase(text, find) > 0; ++round) {
    if (round == max_rounds) return false;
    text = TextBefore(text, find) + replacement + TextAfter(text, find);
  }
  return true;
}

string RandomText(std::mt19937& random, const string& alphabet, size_t max_length) {
  std::uniform_int_distribution<size_t> length(0, max_length);
  // Both bounds are included, so a text can be empty or have max_length characters. An empty
  // alphabet would make size() - 1 wrap round.
  std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
  string s(length(random), ' ');
  for (char& c : s) c = alphabet[pick(random)];
  return s;
}

TEST(ReplaceAllTest, OneSweepAgreesWithTheRestartingLoop) {
  std::mt19937 random(1993);
  // Two letters in both cases and texts of at most 10 characters make matches frequent, also those
  // formed by a replacement and its neighbours.
  const string alphabet = "aAbB";
  int compared = 0;
  for (int i = 0; i < 60000; ++i) {
    const string text = RandomText(random, alphabet, 10);
    string find = RandomText(random, alphabet, 3);
    // The loop would find an empty text at position 1 again and again, while ReplaceAll returns at
    // once, so the two could not be compared.
    if (find.empty()) find = "a";
    const string replacement = RandomText(random, alphabet, 4);
    // Such a replacement goes through the one-pass route, and the restarting loop would keep
    // finding the inserted text.
    if (FindNoCase(replacement, find) > 0) continue;
    string expected = text;
    if (!ReplaceByRestartingLoop(expected, find, replacement, 200)) continue;
    string actual = text;
    ASSERT_EQ(ReplaceAll(actual, find, replacement), expected)
        << text << " / " << find << " / " << replacement;
    ++compared;
  }
  EXPECT_GT(compared, 10000);  // the filter must leave plenty of cases
}

TEST(ReplaceAllTest, OnePassWhenTheReplacementHoldsTheFind) {
  std::mt19937 random(7);
  const string alphabet = "aAb";
  for (int i = 0; i < 20000; ++i) {
    const string text = RandomText(random, alphabet, 10);
    string find = RandomText(random, alphabet, 2);
    if (find.empty()) find = "A";
    const string replacement =
        RandomText(random, alphabet, 1) + find + RandomText(random, alphabet, 1);
    // Reference: left to right, the search resuming after each occurrence.
    string expected;
    const string upper_text = UpperCase(text);
    const string upper_find = UpperCase(find);
    size_t at = 0;
    while (at < text.size()) {
      // compare() takes fewer characters near the end of the text, so a find that no longer fits
      // is unequal and the last characters are copied.
      if (upper_text.compare(at, upper_find.size(), upper_find) == 0) {
        expected += replacement;
        at += find.size();
      } else {
        expected += text[at++];
      }
    }
    string actual = text;
    ASSERT_EQ(ReplaceAll(actual, find, replacement), expected)
        << text << " / " << find << " / " << replacement;
  }
}

TEST(ReplaceAllTest, LineFeedsLeaveALargeBlock) {
  string block;
  // The multiples of 3 from 0 to 2046 make 683 line feeds, which leaves 1365 'x'.
  for (int i = 0; i < 2048; ++i) block += (i % 3 == 0) ? '\n' : 'x';
  ReplaceAll(block, "\n", "");
  EXPECT_EQ(block, string(2048 - 683, 'x'));
  string newlines(2048, '\n');
  EXPECT_EQ(ReplaceAll(newlines, "\n", ""), "");
}

TEST(ReplaceAllTest, ACascadeThatNeverEndsIsStopped) {
  // 'aba' by 'baab' re-creates an occurrence every round and grows by one.
  string text = "aaba";
  ReplaceAll(text, "aba", "baab");
  // The rounds give "abaab", "baabab", "babaabb", one character more each time. The limit is the
  // text's 4 characters plus the allowance, and that many rounds add as many characters to the
  // first 4.
  ASSERT_EQ(text.size(), 4 + 4 + static_cast<size_t>(kReplaceAllRoundLimit));
  EXPECT_EQ(text.substr(0, 10), string(10, 'b'));
  // An ending loop is never cut short, however many occurrences there are.
  string many(static_cast<size_t>(kReplaceAllRoundLimit) + 10, '@');
  // A replacement as long as its find falls under the limit, but this text needs one round per
  // character and the limit is its length plus the allowance.
  ReplaceAll(many, "@", " ");
  EXPECT_EQ(many.find_first_not_of(' '), string::npos);
  string pairs;
  // Two occurrences in each "abab" need the allowance plus 20 rounds, more than the allowance
  // alone would permit.
  for (int64_t i = 0; i < kReplaceAllRoundLimit / 2 + 10; ++i) pairs += "abab";
  ReplaceAll(pairs, "AB", "cd");
  EXPECT_EQ(FindNoCase(pairs, "ab"), 0);
}

// ---- Shaping --------------------------------------------------------------

TEST(FitWidthTest, PadsOrCutsAndWritesBack) {
  struct Case {
    string Text;
    int16_t Width;
    string Result;
  };
  const std::vector<Case> cases = {
      {"abc", 5, "abc  "}, {"abcdef", 3, "abc"}, {"abc", 0, ""},
      {"", 2, "  "},       {"abc", 3, "abc"},    {"abc", -4, ""},
  };
  for (const auto& c : cases) {
    string text = c.Text;
    EXPECT_EQ(FitWidth(text, c.Width), c.Result) << c.Text << " " << c.Width;
    EXPECT_EQ(text, c.Result);
  }
}

TEST(PathTest, StripTrailingBackslash) {
  // Blanks go first, then at most one backslash, so a doubled one keeps its first. In the last
  // case the tab is the final character, and neither step finds anything to remove.
  const std::vector<std::pair<string, string>> cases = {
      {"C:\\BBS\\   ", "C:\\BBS"},
      {"C:\\BBS\\\\", "C:\\BBS\\"},
      {"\\", ""},
      {"C:\\BBS", "C:\\BBS"},
      {"", ""},
      {"   ", ""},
      {"a\\ \t", "a\\ \t"},  // only blanks are trimmed
  };
  for (const auto& [text, result] : cases) {
    EXPECT_EQ(StripTrailingBackslash(text), result) << text;
  }
}

TEST(PathTest, NormalizeDirectoryKeepsTheDriveRoot) {
  // "C:\" is stripped to "C:" and written back before the result gets its backslash again, so
  // result and variable differ. "AB" also has two characters but no colon, and stays.
  const std::vector<std::tuple<string, string, string>> cases = {
      // path, result, what the caller's variable then holds
      {"C:\\", "C:\\", "C:"}, {"C:\\BBS\\", "C:\\BBS", "C:\\BBS"},
      {"C:", "C:\\", "C:"},   {"D:\\DATA  ", "D:\\DATA", "D:\\DATA"},
      {"AB", "AB", "AB"},     {"", "", ""},
  };
  for (const auto& [path, result, written_back] : cases) {
    string variable = path;
    EXPECT_EQ(NormalizeDirectory(variable), result) << path;
    EXPECT_EQ(variable, written_back) << path;
  }
}

TEST(PathTest, DottedFileName) {
  // The first 8 and the last 3 characters are trimmed separately: "NET     " and "1  " give
  // "NET.1". "ABCDE" is shorter than 8, so all of it stands before its own "CDE".
  const std::vector<std::pair<string, string>> cases = {
      {"NET     1  ", "NET.1"}, {"README     ", "README."}, {"USERFILEDAT", "USERFILE.DAT"},
      {"AB", "AB.AB"},          {"ABCDE", "ABCDE.CDE"},     {"", "."},
  };
  for (const auto& [text, result] : cases) {
    EXPECT_EQ(DottedFileName(text), result) << text;
  }
}

TEST(TrimTest, BlanksOnly) {
  EXPECT_EQ(TrimBlanks("  a b  "), "a b");
  EXPECT_EQ(TrimBlanks("\t a \t"), "\t a \t");
  EXPECT_EQ(TrimBlanks("    "), "");
  EXPECT_EQ(TrimRightBlanks("  a  "), "  a");
  // '@' and '[' lie next to 'A' and 'Z' in ASCII, and '{' next to 'z', so a range that is off by
  // one shows here.
  EXPECT_EQ(UpperCase("abz{}@[\xe9xYZ"), "ABZ{}@[\xe9XYZ");
  EXPECT_EQ(LowerCase("ABZ{}@[\xc9Xyz"), "abz{}@[\xc9xyz");
}

// ---- StripColourCodes -----------------------------------------------------

// The removal as it reads, one code at a time from the front.
string StripByLoop(string text) {
  // Made by count, since a text built from the literal "\0" would be empty.
  string nul(1, '\0');
  ReplaceAll(text, nul, " ");
  for (const char code : {'\3', '\4'}) {
    const string marker(1, code);
    while (FindNoCase(text, marker) > 0) {
      const size_t p = static_cast<size_t>(FindNoCase(text, marker)) - 1;
      // substr(p, 2) is the code with the character after it, or the code alone at the end of the
      // text, so TextAfter goes on behind both.
      text = TextBefore(text, marker) + TextAfter(text, text.substr(p, 2));
    }
  }
  return text;
}

TEST(StripColourCodesTest, Examples) {
  // The literals are split because "\31" would be a single octal escape. In the case that starts
  // with 4, the first pass takes the 3 and its "1", which leaves "\4x" for the second pass, and
  // that takes both. In "\3\0x" the zero is already a blank when the 3 takes it along.
  const std::vector<std::pair<string, string>> cases = {
      {"\3"
       "1Hello \3"
       "Aworld",
       "Hello world"},
      {"end\3", "end"},
      {string("a\0b", 3), "a b"},
      {"\3\3\3x", ""},  // a code character 3 takes the next 3 along
      {"\3\4x\4", "x"},
      {"\4\3"
       "1x",
       ""},  // every 3 code goes before any 4 code
      {"\1\2\5\r\n\x1b", "\1\2\5\r\n\x1b"},
      {string("\3\0x", 3), "x"},
      {"", ""},
  };
  for (const auto& [text, result] : cases) {
    string variable = text;
    EXPECT_EQ(StripColourCodes(variable), result);
    EXPECT_EQ(variable, result);
  }
}

TEST(StripColourCodesTest, AgreesWithTheCodeByCodeRemoval) {
  std::mt19937 random(3);
  // The explicit length keeps the zero byte and the letters after it in the alphabet.
  const string alphabet = string("\3\4\0aA", 5);
  for (int i = 0; i < 20000; ++i) {
    const string text = RandomText(random, alphabet, 12);
    string actual = text;
    ASSERT_EQ(StripColourCodes(actual), StripByLoop(text));
  }
}

// ---- Numbers to text ------------------------------------------------------

TEST(NumberTextTest, IntegerForms) {
  EXPECT_EQ(IntToText(0), "0");
  EXPECT_EQ(IntToText(-5), "-5");
  EXPECT_EQ(IntToText(32767), "32767");
  EXPECT_EQ(IntToText(-32768), "-32768");
  EXPECT_EQ(LongToText(std::numeric_limits<int32_t>::min()), "-2147483648");
  EXPECT_EQ(LongToText(123456789), "123456789");
  EXPECT_EQ(PlainNumberText(42), " 42");
  EXPECT_EQ(PlainNumberText(0), " 0");
  EXPECT_EQ(PlainNumberText(-42), "-42");
}

TEST(NumberTextTest, ZeroPadded) {
  EXPECT_EQ(ZeroPadded(7, 3), "007");
  EXPECT_EQ(ZeroPadded(1234, 2), "1234");
  // The zeros go in front of the sign: "-5" has 2 characters, so width 4 adds two.
  EXPECT_EQ(ZeroPadded(-5, 4), "00-5");
  EXPECT_EQ(ZeroPadded(5, 0), "5");
  EXPECT_EQ(ZeroPadded(5, -3), "5");
}

TEST(NumberTextTest, HexByte) {
  // The digits come from the unsigned 16-bit value but the extra zero depends on the signed one:
  // -1 gives "FFFF" and, being below 16, becomes "0FFFF".
  const std::vector<std::pair<int16_t, string>> cases = {
      {10, "0A"}, {255, "FF"}, {256, "100"},      {-1, "0FFFF"},  {0, "00"},
      {15, "0F"}, {16, "10"},  {-32768, "08000"}, {4096, "1000"}, {32767, "7FFF"},
  };
  for (const auto& [n, result] : cases) {
    EXPECT_EQ(HexByte(n), result) << n;
  }
}

// ---- Number reading and storing -------------------------------------------

TEST(ReadNumberTest, TheSharedRule) {
  // "&o778" reads 7 * 8 + 7 = 63 and stops at the 8. Whole numbers of up to 15 digits are summed
  // directly and longer ones go through from_chars, so the 15- and 16-digit cases test both sides
  // of that limit.
  const std::vector<std::pair<string, double>> cases = {
      {"  42abc", 42},
      {"", 0},
      {"1 2", 12},
      {"2 /BATCH", 2},
      {"&H1F", 31},
      {"&h1f", 31},
      {"&O17", 15},
      {"&o778", 63},
      {" \t\r\n&HFF", 255},
      {"&H 1F", 0},  // nothing is skipped inside a hexadecimal number
      {"&H", 0},
      {"&X1", 0},
      {"&", 0},
      {"-&H1F", 0},
      {"-5", -5},
      {"+5", 5},
      {"- 5", -5},
      {"\t-\n1\r2 3", -123},
      {"2.5", 2.5},
      {".5", 0.5},
      {"5.", 5},
      {"1.2.3", 1.2},
      {"1 . 5", 1.5},
      {"abc", 0},
      {"--5", 0},
      {"1E3", 1},  // an exponent is not read
      {"1D3", 1},
      {"30 /MAXSECURITY=10", 30},
      {"0.1", 0.1},
      {"12345678901234567890", 12345678901234567890.0},
      {"123456789012345", 123456789012345.0},
      {"1234567890123456", 1234567890123456.0},
      {"-9007199254740993", -9007199254740992.0},  // correctly rounded, halves to even
  };
  for (const auto& [text, value] : cases) {
    EXPECT_EQ(ReadNumber(text), value) << text;
  }
}

// Where reading stops decides whether a switch value is a number and
// nothing else: the index must land on the end or on what follows.
TEST(ReadNumberTest, ScanTellsWhereTheNumberEnds) {
  struct Case {
    string Text;
    double Value;
    bool Found;
    size_t Length;
  };
  // "  42abc" counts two blanks and two digits, so 4. A lone "." or "-" is passed over and gives
  // Length 1 with Found still false, while "&X1" stops at the '&' and gives 0.
  const std::vector<Case> cases = {
      {"", 0, false, 0},
      {"abc", 0, false, 0},
      {"  42abc", 42, true, 4},
      {"365", 365, true, 3},
      {"10/NOTCALLED=5", 10, true, 2},
      {"1,000", 1, true, 1},
      {"30d", 30, true, 2},
      {"1E3", 1, true, 1},
      {"1 2", 12, true, 3},
      {"12 ", 12, true, 3},  // a gap the reading passed over belongs to it
      {"\t-\n1\r2 3x", -123, true, 8},
      {"2.5", 2.5, true, 3},
      {"1.2.3", 1.2, true, 3},
      {".", 0, false, 1},
      {"5.", 5, true, 2},
      {"-", 0, false, 1},
      {"--5", 0, false, 1},
      {"+7/", 7, true, 2},
      {"&H1F", 31, true, 4},
      {"&h1fG", 31, true, 4},
      {" &HFF/X", 255, true, 5},
      {"&O17", 15, true, 4},
      {"&O78", 7, true, 3},
      {"&H", 0, false, 2},
      {"&H 1F", 0, false, 2},  // nothing is skipped inside a hexadecimal number
      {"&X1", 0, false, 0},
      {"&", 0, false, 0},
      {"-&H1F", 0, false, 1},
  };
  for (const Case& c : cases) {
    const NumberScan scan = ScanNumber(c.Text);
    EXPECT_EQ(scan.Value, c.Value) << c.Text;
    EXPECT_EQ(scan.Found, c.Found) << c.Text;
    EXPECT_EQ(scan.Length, c.Length) << c.Text;
    EXPECT_EQ(ReadNumber(c.Text), scan.Value) << c.Text;
  }
}

TEST(ReadNumberTest, OverlongDigitRuns) {
  // 400 nines are beyond a double's range, and their nonzero integer part makes the value
  // infinite. The long fraction below is out of range too, but its integer part is zero, so it
  // reads as 0.
  EXPECT_TRUE(std::isinf(ReadNumber(string(400, '9'))));
  EXPECT_TRUE(std::isinf(ReadNumber("-" + string(400, '9'))));
  EXPECT_LT(ReadNumber("-" + string(400, '9')), 0);
  EXPECT_EQ(ReadNumber("0." + string(400, '0') + "1"), 0);
  EXPECT_EQ(ReadNumber(string(400, '0') + "7"), 7);
  EXPECT_EQ(RoundToInt32(ReadNumber(string(400, '9'))), std::numeric_limits<int32_t>::max());
}

TEST(RoundingTest, NearestWithHalvesToEven) {
  // For -2.5 the floor is -3 and the fraction 0.5; -3 is odd, so the result is -2. For -3.5 the
  // floor -4 is even and stays.
  const std::vector<std::pair<double, int32_t>> cases = {
      {2.5, 2},  {3.5, 4}, {-2.5, -2}, {-3.5, -4}, {0.5, 0}, {1.5, 2},
      {-0.5, 0}, {2.4, 2}, {2.6, 3},   {-2.6, -3}, {0, 0},   {7, 7},
  };
  for (const auto& [value, result] : cases) {
    EXPECT_EQ(RoundToInt32(value), result) << value;
    EXPECT_EQ(RoundToInt16(value), static_cast<int16_t>(result)) << value;
  }
}

TEST(RoundingTest, RangesAndSaturation) {
  EXPECT_EQ(RoundToInt32(1e9 + 0.5), 1000000000);
  // The floor 1000000001 is odd, so the half goes up to 1000000002; a double still holds halves
  // exactly at this size.
  EXPECT_EQ(RoundToInt32(1e9 + 1.5), 1000000002);
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double Value;
    bool Fits16;
    int16_t As16;
    bool Fits32;
    int32_t As32;
  };
  // The range is tested after rounding: 2147483647.5 becomes 2147483648 and does not fit, while
  // -2147483648.5 becomes -2147483648 and does. The As fields hold what is stored even where the
  // value does not fit.
  const std::vector<Case> cases = {
      {32767, true, 32767, true, 32767},
      {32767.4, true, 32767, true, 32767},
      {32767.5, false, 32767, true, 32768},  // rounds to the even 32768
      {32768, false, 32767, true, 32768},
      {-32768, true, -32768, true, -32768},
      {-32768.5, true, -32768, true, -32768},  // rounds to the even -32768
      {-32769, false, -32768, true, -32769},
      {2147483647.0, false, 32767, true, 2147483647},
      {2147483647.5, false, 32767, false, 2147483647},
      {2147483648.0, false, 32767, false, 2147483647},
      {-2147483648.0, false, -32768, true, std::numeric_limits<int32_t>::min()},
      {-2147483648.5, false, -32768, true, std::numeric_limits<int32_t>::min()},
      {-2147483649.0, false, -32768, false, std::numeric_limits<int32_t>::min()},
      {1e300, false, 32767, false, 2147483647},
      {inf, false, 32767, false, 2147483647},
      {-inf, false, -32768, false, std::numeric_limits<int32_t>::min()},
      {nan, false, 0, false, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FitsInt16(c.Value), c.Fits16) << c.Value;
    EXPECT_EQ(RoundToInt16(c.Value), c.As16) << c.Value;
    EXPECT_EQ(FitsInt32(c.Value), c.Fits32) << c.Value;
    EXPECT_EQ(RoundToInt32(c.Value), c.As32) << c.Value;
  }
}

}  // namespace

}  // namespace tarn
