/*
 * Digests a record by running its whole 64-bit words through four separate chains, then folding in
 * the leftover bytes and the chains one after another. Word w goes to chain w % 4 in both loops,
 * so the order of the words counts. The masked field is cleared in the loaded word, so the
 * caller's bytes stay unchanged.
 */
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
  // With no mask the index is whole_words and the mask is all ones, so nothing is cleared. Offset
  // 332 with length 2 gives word 41 and clears its bits 32 to 47.
  const size_t masked_word = masked_length > 0 ? masked_offset / 8 : whole_words;
  const uint64_t mask =
      masked_length > 0 ? ~(((uint64_t{1} << (8 * masked_length)) - 1) << (8 * (masked_offset % 8)))
                        : ~uint64_t{0};
  uint64_t lanes[4] = {0x9E3779B97F4A7C15ULL, 0xC2B2AE3D27D4EB4FULL, 0x165667B19E3779F9ULL,
                       0x27D4EB2F165667C5ULL};
  const auto word_at = [&](size_t w) {
    uint64_t word;
    std::memcpy(&word, bytes + w * 8, 8);
    return w == masked_word ? word & mask : word;
  };
  // The lanes in locals, four words a round: each lane's chain of
  // multiplications runs beside the others'.
  uint64_t a = lanes[0], b = lanes[1], c = lanes[2], d = lanes[3];
  size_t w = 0;
  for (; w + 4 <= whole_words; w += 4) {
    a = Mixed(a, word_at(w));
    b = Mixed(b, word_at(w + 1));
    c = Mixed(c, word_at(w + 2));
    d = Mixed(d, word_at(w + 3));
  }
  lanes[0] = a, lanes[1] = b, lanes[2] = c, lanes[3] = d;
  for (; w < whole_words; ++w) lanes[w % 4] = Mixed(lanes[w % 4], word_at(w));
  uint64_t tail = 0;
  std::memcpy(&tail, bytes + whole_words * 8, length - whole_words * 8);
  if (masked_word == whole_words) tail &= mask;
  uint64_t hash = Mixed(lanes[0], tail);
  for (size_t k = 1; k < 4; ++k) hash = Mixed(hash * 0xC4CEB9FE1A85EC53ULL, lanes[k]);
  return hash;
}

}  // namespace tarn
