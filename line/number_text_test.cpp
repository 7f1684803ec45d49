/*
 * Checks both number formats from tables of values and exact texts, chosen around the places where
 * digits are cut or the notation changes.
 */
#include "tarn/line/number_text.h"

#include <gtest/gtest.h>

namespace tarn {

namespace {

TEST(FormatNumberTest, WidthsAndDecimals) {
  struct Case {
    int16_t Width, Decimals;
    float Value;
    const char* Expected;
  } cases[] = {
      {2, 0, 1, " 1"},       {2, 0, 123, "23"},      {3, 2, 3.14159f, "  3.14"},
      {1, 3, 2, "2.000"},    {4, 0, 0, "   0"},      {0, 0, 5, ""},
      {2, 1, 7.99f, " 7.9"}, {1, 4, 0.5f, "0.5000"}, {5, 2, 12345.678f, "12345.67"},
  };
  // Extra digits are dropped on both sides: 123 in width 2 keeps "23", and 7.99 with one decimal
  // gives 7.9, not 8.0.
  for (const Case& c : cases) {
    EXPECT_EQ(FormatNumber(c.Width, c.Decimals, c.Value), c.Expected)
        << c.Width << "," << c.Decimals << "," << c.Value;
  }
}

TEST(SingleToTextTest, GeneralTextWithoutTheLeadingBlank) {
  struct Case {
    float Value;
    const char* Expected;
  } cases[] = {
      {0.25f, ".25"},
      {3, "3"},
      {0, "0"},
      {1.5f, "1.5"},
      {1234567, "1234567"},
      {12345678, "1.234568E+07"},
      {0.001f, ".001"},
      {100, "100"},
      {2.0f / 3, ".6666667"},
      {1e-8f, "1E-08"},
  };
  // 12345678 needs eight digits, so it is rounded and gets an exponent. 1E-08 would need seven
  // zeros and a digit, one place more than the seven that .6666667 uses.
  for (const Case& c : cases) EXPECT_EQ(SingleToText(c.Value), c.Expected) << c.Value;
}

}  // namespace

}  // namespace tarn
