#include "tarn/general/mask_format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tarn {

namespace {

using std::string;

const string kMaskB = "\\" + string(38, ' ') + "\\       ###         ###";
const string kMaskI = kMaskB + string(10, ' ');

// The handle in columns 1-40, the security level in 48-50 and the days in
// 60-62, as the list line lays them out.
string ListLine(const string& handle, const string& security, const string& days) {
  string line = handle;
  line.resize(40, ' ');
  return line + string(7, ' ') + security + string(9, ' ') + days;
}

struct LineCase {
  string Handle;
  int32_t Security;
  int32_t Days;
  string Expected;
};

TEST(FormatWithMaskTest, TheListLineMasks) {
  ASSERT_EQ(kMaskB.size(), 62u);
  const string long_handle = "A handle of more than forty characters, cut at forty";
  const std::vector<LineCase> cases = {
      {"JOHN SMITH", 10, 120, ListLine("JOHN SMITH", " 10", "120")},
      {"JOHN SMITH", 5, 1234, ListLine("JOHN SMITH", "  5", "%1234")},
      {"", 0, 0, ListLine("", "  0", "  0")},
      {"X", -5, -99, ListLine("X", " -5", "-99")},
      {"X", -100, 999, ListLine("X", "%-100", "999")},
      {"X", 32767, -2147483647 - 1, ListLine("X", "%32767", "%-2147483648")},
      {long_handle, 255, 7, ListLine(long_handle.substr(0, 40), "255", "  7")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatWithMask(kMaskB, {c.Handle, c.Security, c.Days}), c.Expected) << c.Handle;
    EXPECT_EQ(FormatWithMask(kMaskI, {c.Handle, c.Security, c.Days}), c.Expected + string(10, ' '))
        << c.Handle;
  }
  // A full line puts the answer of the interactive prompt in column 73.
  EXPECT_EQ(FormatWithMask(kMaskI, {string("A"), int32_t{1}, int32_t{2}}).size(), 72u);
}

TEST(FormatWithMaskTest, FieldsAndLiterals) {
  struct Case {
    string Mask;
    std::vector<MaskItem> Items;
    string Expected;
  };
  const std::vector<Case> cases = {
      {"\\\\", {string("abc")}, "ab"},  // two backslashes: a 2-character field
      {"\\ \\|", {string("a")}, "a  |"},
      {"#", {int32_t{7}}, "7"},
      {"#", {int32_t{-7}}, "%-7"},  // the minus sign needs a position
      {"##", {int32_t{-7}}, "-7"},
      {"Days: ####.", {int32_t{42}}, "Days:   42."},
      {"## ##", {int32_t{1}, int32_t{22}}, " 1 22"},
      {"a\\b", {}, "a\\b"},  // a backslash opening no field
      {"\\  x\\ #", {int32_t{3}}, "\\  x\\ 3"},
      {"no fields", {int32_t{1}}, "no fields"},  // an item without a field is not shown
      {"", {string("x")}, ""},
      // A number in a text field shows its digits; a text in a number field
      // shows the number read from it.
      {"[\\  \\]", {int32_t{-12}}, "[-12 ]"},
      {"[###]", {string(" 4 2x")}, "[ 42]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatWithMask(c.Mask, c.Items), c.Expected) << c.Mask;
  }
}

TEST(FormatWithMaskTest, ItemsUsedInOrderAndTheRestIgnoredOrMissing) {
  const string mask = "<\\ \\> ## [##]";
  // Extra items are not used.
  EXPECT_EQ(FormatWithMask(mask, {string("abc"), int32_t{1}, int32_t{2}, int32_t{3}}),
            "<abc>  1 [ 2]");
  // Output stops at the first field that has no item.
  EXPECT_EQ(FormatWithMask(mask, {string("abc"), int32_t{1}}), "<abc>  1 [");
  EXPECT_EQ(FormatWithMask(mask, {string("abc")}), "<abc> ");
  EXPECT_EQ(FormatWithMask(mask, {}), "<");
  EXPECT_EQ(FormatWithMask(kMaskB, {string("JOHN")}), "JOHN" + string(36 + 7, ' '));
}

}  // namespace

}  // namespace tarn
