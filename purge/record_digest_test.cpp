#include "tarn/purge/record_digest.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace tarn {
namespace {

std::vector<uint8_t> Patterned(size_t length) {
  std::vector<uint8_t> bytes(length);
  for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(i * 37 + 11);
  return bytes;
}

// The stale record guard relies on it: a record the BBS changed in any one
// byte, or in any one bit of the last byte, never reads as the one listed;
// only the masked field may change unseen.
TEST(RecordDigest, EveryByteOutsideTheMaskCountsAndTheMaskedOnesDoNot) {
  struct Case {
    size_t Length, MaskedOffset, MaskedLength;
  };
  for (const Case& c : {Case{1048, 0, 0}, Case{582, 332, 2}, Case{582, 580, 2}, Case{7, 0, 0}}) {
    const std::vector<uint8_t> record = Patterned(c.Length);
    const uint64_t listed =
        RecordDigest(record.data(), record.size(), c.MaskedOffset, c.MaskedLength);
    for (size_t at = 0; at < c.Length; ++at) {
      std::vector<uint8_t> changed = record;
      changed[at] ^= 0x01;
      const bool masked =
          c.MaskedLength > 0 && at >= c.MaskedOffset && at < c.MaskedOffset + c.MaskedLength;
      EXPECT_EQ(
          RecordDigest(changed.data(), changed.size(), c.MaskedOffset, c.MaskedLength) == listed,
          masked)
          << "length " << c.Length << ", byte " << at;
    }
  }
}

// Two records that differ only by where a word lies, or that are one
// shorter, differ too: lanes are not summed.
TEST(RecordDigest, WordsSwappedBetweenLanesOrAShorterRecordDiffer) {
  std::vector<uint8_t> record = Patterned(1048);
  const uint64_t listed = RecordDigest(record.data(), record.size());
  std::vector<uint8_t> swapped = record;
  for (size_t i = 0; i < 8; ++i) std::swap(swapped[i], swapped[8 + i]);
  EXPECT_NE(RecordDigest(swapped.data(), swapped.size()), listed);
  EXPECT_NE(RecordDigest(record.data(), record.size() - 1), listed);
}

}  // namespace
}  // namespace tarn
