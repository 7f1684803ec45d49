#include "tarn/purge/record_digest.h"

#include <cstring>

namespace tarn {

namespace {

uint64_t Mixed(uint64_t lane, uint64_t word) {
  lane = (lane ^ word) * 0xFF51AFD7ED558CCDULL;
  return lane ^ (lane >> 32);
}

}  // namespace

uint64_t RecordDigest(const uint8_t* bytes, size_t length, size_t masked_offset,
                      size_t masked_length) {
  const size_t whole_words = length / 8;
  const size_t masked_word = masked_length > 0 ? masked_offset / 8 : whole_words;
  const uint64_t mask =
      masked_length > 0 ? ~(((uint64_t{1} << (8 * masked_length)) - 1) << (8 * (masked_offset % 8)))
                        : ~uint64_t{0};
  uint64_t lanes[4] = {0x9E3779B97F4A7C15ULL, 0xC2B2AE3D27D4EB4FULL, 0x165667B19E3779F9ULL,
                       0x27D4EB2F165667C5ULL};
  for (size_t w = 0; w < whole_words; ++w) {
    uint64_t word;
    std::memcpy(&word, bytes + w * 8, 8);
    if (w == masked_word) word &= mask;
    lanes[w % 4] = Mixed(lanes[w % 4], word);
  }
  uint64_t tail = 0;
  std::memcpy(&tail, bytes + whole_words * 8, length - whole_words * 8);
  if (masked_word == whole_words) tail &= mask;
  uint64_t hash = Mixed(lanes[0], tail);
  for (size_t k = 1; k < 4; ++k) hash = Mixed(hash * 0xC4CEB9FE1A85EC53ULL, lanes[k]);
  return hash;
}

}  // namespace tarn
