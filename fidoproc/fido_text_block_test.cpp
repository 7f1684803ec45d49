/*
 * Checks CleanTextBlock against hand-written results and against Reference, which does the same
 * cleaning with the general text procedures. A table pins the edge cases; random strings then
 * compare the two on mixes nobody wrote out.
 */
#include "tarn/fidoproc/fido_text_block.h"

#include <gtest/gtest.h>

#include <random>

#include "tarn/general/text.h"

namespace tarn {

namespace {

std::string Reference(std::string text) {
  StripColourCodes(text);
  ReplaceAll(text, "\n", "");
  return text;
}

TEST(CleanTextBlock, RemovesCodesLineFeedsAndNuls) {
  // Literals are split after a code byte because a hex escape takes every hex digit that follows
  // it: \x031 would be one escape, not byte 3 and a "1".
  struct Case {
    std::string In, Out;
  } cases[] = {
      {"plain\rtext\r", "plain\rtext\r"},
      {std::string("a\x03"
                   "1b\x03"
                   "Fc"),
       "abc"},
      {std::string("a\x04"
                   "Zb"),
       "ab"},
      {std::string("a\x03\x04"
                   "b"),
       "ab"},  // the 3 takes the 4 with it
      {std::string("a\x04\x03"
                   "1b"),
       "a"},  // 3 goes first; the 4 then takes the b
      {std::string("end\x03"), "end"},
      {std::string("line\r\nnext\n"), "line\rnext"},
      {std::string("a\0b", 3), "a b"},
      {std::string("\x03\n"
                   "x"),
       "x"},  // the code byte may be a line feed
      {"", ""},
  };
  for (Case& c : cases) {
    std::string block = c.In;
    CleanTextBlock(block);
    EXPECT_EQ(block, c.Out);
    EXPECT_EQ(block, Reference(c.In));
  }
}

TEST(CleanTextBlock, AgreesWithTheGeneralProceduresOnMixedBytes) {
  std::mt19937 random(12345);
  const char alphabet[] = {'\x03', '\x04', '\n', '\r', '\0', 'a', 'B', ' ', '1'};
  for (int round = 0; round < 500; ++round) {
    std::string text;
    const int length = static_cast<int>(random() % 40);
    // The braced list adds no terminator, so sizeof is 9, one per listed character, and lengths
    // run from 0 to 39.
    for (int i = 0; i < length; ++i) text += alphabet[random() % sizeof alphabet];
    std::string block = text;
    CleanTextBlock(block);
    ASSERT_EQ(block, Reference(text));
  }
}

}  // namespace

}  // namespace tarn
