#include "tarn/platform/cp437.h"

#include <gtest/gtest.h>

#include <string>

#include "tarn/platform/console.h"

namespace tarn {

namespace {

TEST(Cp437Test, EveryByteComesBackFromItsGlyph) {
  for (int b = 1; b < 256; ++b) {
    std::string bytes;
    ASSERT_TRUE(platform::Utf8ToCp437(platform::Cp437Glyph(static_cast<unsigned char>(b)), bytes))
        << b;
    EXPECT_EQ(bytes, std::string(1, static_cast<char>(b))) << b;
  }
  std::string bytes;
  ASSERT_TRUE(
      platform::Utf8ToCp437("Jos\xC3\xA9 Garc\xC3\xAD"
                            "a",
                            bytes));
  EXPECT_EQ(bytes,
            "Jos\x82 Garc\xA1"
            "a");
  ASSERT_TRUE(platform::Utf8ToCp437("tab\tand\x01", bytes));
  EXPECT_EQ(bytes, "tab\tand\x01") << "ASCII stays itself, control bytes too";
}

TEST(Cp437Test, CharactersThePcLacksAndBrokenUtf8AreRefused) {
  const std::string cases[] = {
      "\xE2\x82\xAC",         // the euro sign
      "Zo\xC3\xAB \xC5\x81",  // ë has a byte, Ł has none
      "\xC3",                 // cut short
      "\x82",                 // a continuation byte alone (CP437 é)
      "\xC0\xA9",             // an overlong form
      "\xED\xA0\x80",         // a surrogate
      "\xF4\x90\x80\x80",     // past U+10FFFF
      "\xF0\x9F\x98\x80",     // well formed, but no PC glyph
  };
  for (const std::string& text : cases) {
    std::string bytes = "untouched";
    EXPECT_FALSE(platform::Utf8ToCp437(text, bytes)) << text;
    EXPECT_EQ(bytes, "untouched");
  }
  EXPECT_TRUE(platform::IsValidUtf8("Zo\xC3\xAB \xC5\x81 \xF0\x9F\x98\x80"));
  EXPECT_TRUE(platform::IsValidUtf8(""));
  for (const char* text :
       {"\xC3", "\x82", "\xC0\xA9", "\xED\xA0\x80", "\xF4\x90\x80\x80", "Jos\x82"}) {
    EXPECT_FALSE(platform::IsValidUtf8(text)) << text;
  }
}

}  // namespace

}  // namespace tarn
