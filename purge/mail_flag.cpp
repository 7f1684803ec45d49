#include "tarn/purge/mail_flag.h"

#include <cstring>

#include "tarn/purge/record_digest.h"
#include "tarn/records/coding.h"

namespace tarn {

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

// The flag's two bytes taken as zero, so that writing it leaves the digest.
uint64_t MailDigestOf(const uint8_t* record) {
  return RecordDigest(record, mail_record::kLength, kMailFlagOffset, kMailFlagLength);
}

bool SameButFlag(const uint8_t* a, const uint8_t* b) {
  constexpr int kAfter = kMailFlagOffset + kMailFlagLength;
  return std::memcmp(a, b, kMailFlagOffset) == 0 &&
         std::memcmp(a + kAfter, b + kAfter, static_cast<size_t>(mail_record::kLength - kAfter)) ==
             0;
}

}  // namespace tarn
