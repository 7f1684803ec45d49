/*
 * Pins down how addresses of the form zone:net/node.point are taken apart, written and given a
 * closing dot. The parameterized table runs each address through the four part selectors, and
 * separate tests cover the selector names, numbers outside sixteen bits and the two text builders.
 * The last test joins both directions by writing an address and reading its numbers back.
 */
#include "tarn/fidoproc/fido_address.h"

#include <gtest/gtest.h>

namespace tarn {

namespace {

struct PartCase {
  const char* Address;
  int16_t Zone, Net, Node, Point;
};

class FidoAddressPartTest : public testing::TestWithParam<PartCase> {};

TEST_P(FidoAddressPartTest, TakesEachComponent) {
  const PartCase& c = GetParam();
  EXPECT_EQ(FidoAddressPart(c.Address, "ZONE"), c.Zone);
  EXPECT_EQ(FidoAddressPart(c.Address, "NET"), c.Net);
  EXPECT_EQ(FidoAddressPart(c.Address, "NODE"), c.Node);
  EXPECT_EQ(FidoAddressPart(c.Address, "POINT"), c.Point);
}

// In the short forms a missing separator sends the part back to the start of the text: "1:100" has
// no slash, so its node reads as 1, while a missing point is 0 in every row.
INSTANTIATE_TEST_SUITE_P(
    Addresses, FidoAddressPartTest,
    testing::Values(PartCase{"1:100/200.5", 1, 100, 200, 5}, PartCase{"1:100/200", 1, 100, 200, 0},
                    PartCase{"1:100/200.", 1, 100, 200, 0},
                    PartCase{"1:100/200   ", 1, 100, 200, 0}, PartCase{".5", 0, 0, 0, 5},
                    PartCase{"1:100/200.5.3", 1, 100, 200, 5}, PartCase{"", 0, 0, 0, 0},
                    PartCase{"2:5020/1042.17 ", 2, 5020, 1042, 17},
                    PartCase{"-1:-2/-3.-4", -1, -2, -3, -4},
                    // Short forms read the first number of the text for a missing part.
                    PartCase{"100/200", 100, 100, 200, 0}, PartCase{"200", 200, 200, 200, 0},
                    PartCase{"1:100", 1, 100, 1, 0}, PartCase{"abc", 0, 0, 0, 0}));

TEST(FidoAddressPartSelector, IgnoresLetterCaseAndRejectsOthers) {
  EXPECT_EQ(FidoAddressPart("1:100/200.5", "point"), 5);
  EXPECT_EQ(FidoAddressPart("1:100/200.5", "Zone"), 1);
  EXPECT_EQ(FidoAddressPart("1:100/200.5", "PT"), 0);
  EXPECT_EQ(FidoAddressPart("1:100/200.5", ""), 0);
}

// Numbers stop at the ends of int16_t and do not wrap: 99999 cut to sixteen bits would be -31073.
TEST(FidoAddressPartRange, SaturatesNumbersBeyondSixteenBits) {
  EXPECT_EQ(FidoAddressPart("1:100/99999", "NODE"), 32767);
  EXPECT_EQ(FidoAddressPart("1:-99999/2", "NET"), -32768);
}

TEST(FidoAddressText, WritesPointOnlyWhenNotZero) {
  EXPECT_EQ(FidoAddressText(1, 100, 200, 0), "1:100/200");
  EXPECT_EQ(FidoAddressText(1, 100, 200, 5), "1:100/200.5");
  EXPECT_EQ(FidoAddressText(1, 100, 200, -1), "1:100/200.-1");
  EXPECT_EQ(FidoAddressText(0, 0, 0, 0), "0:0/0");
}

TEST(DottedAddressText, TrimsAndEndsTheNodeWithADot) {
  EXPECT_EQ(DottedAddressText("1:100/200"), "1:100/200.");
  EXPECT_EQ(DottedAddressText("1:100/200.5 "), "1:100/200.5");
  EXPECT_EQ(DottedAddressText("1:100/200  "), "1:100/200.");
  EXPECT_EQ(DottedAddressText(""), ".");
}

TEST(FidoAddressRoundTrip, TextReadsBackAsItsNumbers) {
  // Point 0 is left out of the text and still comes back as 0, because a missing point reads as 0.
  for (int16_t point : {0, 1, 32767}) {
    const std::string text = FidoAddressText(3, 640, 305, point);
    EXPECT_EQ(FidoAddressPart(text, "ZONE"), 3);
    EXPECT_EQ(FidoAddressPart(text, "NET"), 640);
    EXPECT_EQ(FidoAddressPart(text, "NODE"), 305);
    EXPECT_EQ(FidoAddressPart(text, "POINT"), point);
  }
}

}  // namespace

}  // namespace tarn
