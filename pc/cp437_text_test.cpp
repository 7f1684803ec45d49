// Code page 437 and UTF-8: every upper byte goes out as its character and
// comes back as itself, ASCII passes, and broken or foreign UTF-8 is no harm.
#include "tarn/pc/cp437_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarn {

namespace pc {
namespace {

std::string FromUtf8(const std::string& bytes) {
  Utf8Reader reader;
  std::string out;
  for (char c : bytes) {
    uint8_t b = 0;
    if (Utf8ToCp437(reader, static_cast<uint8_t>(c), b)) out.push_back(static_cast<char>(b));
  }
  return out;
}

TEST(Cp437TextTest, KnownCharactersBothWays) {
  struct Case {
    uint8_t Byte;
    const char* Utf8;
  };
  for (const Case& c : std::vector<Case>{{0x41, "A"},
                                         {0x80, "\xC3\x87"},      // C cedilla
                                         {0x82, "\xC3\xA9"},      // e acute
                                         {0x9E, "\xE2\x82\xA7"},  // peseta
                                         {0xB0, "\xE2\x96\x91"},  // light shade
                                         {0xC4, "\xE2\x94\x80"},  // horizontal line
                                         {0xDB, "\xE2\x96\x88"},  // full block
                                         {0xE1, "\xC3\x9F"},      // sharp s
                                         {0xFF, "\xC2\xA0"}}) {   // no-break space
    std::string out;
    Cp437ToUtf8(c.Byte, out);
    EXPECT_EQ(out, c.Utf8) << int{c.Byte};
    EXPECT_EQ(FromUtf8(c.Utf8), std::string(1, static_cast<char>(c.Byte))) << int{c.Byte};
  }
}

TEST(Cp437TextTest, EveryByteComesBackAsItself) {
  std::string all;
  std::string utf8;
  for (int b = 0; b < 256; ++b) {
    all.push_back(static_cast<char>(b));
    Cp437ToUtf8(static_cast<uint8_t>(b), utf8);
  }
  EXPECT_EQ(FromUtf8(utf8), all);
  // Split anywhere between two reads, the same.
  Utf8Reader reader;
  std::string out;
  for (char c : utf8) {
    uint8_t b = 0;
    if (Utf8ToCp437(reader, static_cast<uint8_t>(c), b)) out.push_back(static_cast<char>(b));
  }
  EXPECT_EQ(out, all);
}

TEST(Cp437TextTest, ForeignAndBrokenUtf8) {
  EXPECT_EQ(FromUtf8("\xE2\x82\xAC"), "?") << "the euro sign is not in code page 437";
  EXPECT_EQ(FromUtf8("\xF0\x9F\x98\x80x"), "?x") << "four bytes, no such character";
  EXPECT_EQ(FromUtf8("\x80z"), "?z") << "a stray continuation byte";
  EXPECT_EQ(FromUtf8("\xC3z"), "z") << "a character cut short is lost, the next one is not";
}

}  // namespace
}  // namespace pc

}  // namespace tarn
