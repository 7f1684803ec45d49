/*
 * Checks that scrambling and unscrambling undo each other, first value by value, then through a
 * whole record.
 */
#include "tarn/records/net_scramble.h"

#include <gtest/gtest.h>

#include "tarn/records/coding.h"

namespace tarn {

TEST(NetScramble, WriterIsTheExactInverseOfTheReader) {
  // All 256 byte values are tried, so sums that wrap past 255 are covered too.
  for (int b = 0; b < 256; ++b) {
    const std::string name(12, static_cast<char>(b));
    uint8_t stored[12];
    ScrambleNetworkName(name, stored);
    EXPECT_EQ(UnscrambleNetworkName(stored), name) << "byte " << b;
  }
  for (int t : {-32768, -1, 0, 1, 4, 32767}) {
    EXPECT_EQ(UnscrambleNetworkType(ScrambleNetworkType(static_cast<int16_t>(t))), t);
  }
}

TEST(NetScramble, StoredBytesAreNotPlainText) {
  const std::string record = ScrambledNetDefinition(4, "FIDONET");
  ASSERT_EQ(record.size(), 16u);
  EXPECT_EQ(record.find("FIDONET"), std::string::npos);
  const auto* bytes = reinterpret_cast<const uint8_t*>(record.data());
  EXPECT_EQ(UnscrambleNetworkType(coding::DecodeFixed16(bytes)), 4);
  // The name returns with the five blanks that padded it to 12, as the reader doesn't trim.
  EXPECT_EQ(UnscrambleNetworkName(bytes + 4), "FIDONET     ");
}

}  // namespace tarn
