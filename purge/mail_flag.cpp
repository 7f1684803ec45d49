#include "tarn/purge/mail_flag.h"

#include <cstring>

#include "tarn/records/coding.h"

namespace tarn {

namespace {

uint64_t WordAt(const uint8_t* bytes, size_t offset) {
  uint64_t word;
  std::memcpy(&word, bytes + offset, 8);
  return word;
}

uint64_t Mixed(uint64_t lane, uint64_t word) {
  lane = (lane ^ word) * 0xFF51AFD7ED558CCDULL;
  return lane ^ (lane >> 32);
}

}  // namespace

int16_t MailFlagOf(const uint8_t* record) {
  return coding::DecodeFixed16(record + kMailFlagOffset);
}

int32_t MailOwnerOf(const uint8_t* record) {
  return coding::DecodeFixed32(record + mail_record::kUserNumber.Offset);
}

bool IsPurgeFlag(const uint8_t* flag, int16_t before) {
  uint8_t was[kMailFlagLength];
  coding::EncodeFixed16(was, before);
  return flag[0] == kMailDeletedBytes[0] && (flag[1] == kMailDeletedBytes[1] || flag[1] == was[1]);
}

bool IsCutRestoreFlag(const uint8_t* flag, int16_t before) {
  uint8_t was[kMailFlagLength];
  coding::EncodeFixed16(was, before);
  // Neither the purge's flag itself (an old first byte of 1) nor the old
  // word (an old second byte of 0).
  return was[0] != kMailDeletedBytes[0] && was[1] != kMailDeletedBytes[1] && flag[0] == was[0] &&
         flag[1] == kMailDeletedBytes[1];
}

// The record is taken as 64-bit words, the flag's two bytes masked out of
// the word that holds them, mixed in four lanes side by side and folded
// together at the end.
uint64_t MailDigestOf(const uint8_t* record) {
  constexpr size_t kWholeWords = mail_record::kLength / 8;  // 72, then 6 bytes
  constexpr size_t kFlagWord = kMailFlagOffset / 8;
  constexpr uint64_t kFlagMask = ~(uint64_t{0xFFFF} << (8 * (kMailFlagOffset % 8)));
  static_assert(kMailFlagOffset % 8 <= 6 && kWholeWords % 4 == 0);
  uint64_t lanes[4] = {0x9E3779B97F4A7C15ULL, 0xC2B2AE3D27D4EB4FULL, 0x165667B19E3779F9ULL,
                       0x27D4EB2F165667C5ULL};
  for (size_t w = 0; w < kWholeWords; w += 4) {
    for (size_t k = 0; k < 4; ++k) {
      uint64_t word = WordAt(record, (w + k) * 8);
      if (w + k == kFlagWord) word &= kFlagMask;
      lanes[k] = Mixed(lanes[k], word);
    }
  }
  uint64_t tail = 0;
  std::memcpy(&tail, record + kWholeWords * 8, mail_record::kLength - kWholeWords * 8);
  uint64_t hash = Mixed(lanes[0], tail);
  for (size_t k = 1; k < 4; ++k) hash = Mixed(hash * 0xC4CEB9FE1A85EC53ULL, lanes[k]);
  return hash;
}

bool SameButFlag(const uint8_t* a, const uint8_t* b) {
  constexpr int kAfter = kMailFlagOffset + kMailFlagLength;
  return std::memcmp(a, b, kMailFlagOffset) == 0 &&
         std::memcmp(a + kAfter, b + kAfter, static_cast<size_t>(mail_record::kLength - kAfter)) ==
             0;
}

}  // namespace tarn
