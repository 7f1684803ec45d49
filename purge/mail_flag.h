// The deleted flag of a mail record, byte by byte: where it lies, what the
// purge writes there, what a cut write of it leaves, and the digest and the
// comparison of every other byte, which tell a record only the purge's flag
// changed from one the BBS has written since. The flagging, the restore and
// the removal journal all judge a mail record by these rules.
#ifndef TARN_PURGE_MAIL_FLAG_H_
#define TARN_PURGE_MAIL_FLAG_H_

#include <cstdint>

#include "tarn/purge/record_position.h"
#include "tarn/records/bbs_records.h"

namespace tarn {

// The flag: a 16-bit little-endian integer at this offset of the record.
constexpr int kMailFlagOffset = mail_record::kDeleted.Offset;
constexpr int kMailFlagLength = 2;
// What the purge writes there: 1, deleted.
constexpr int16_t kMailDeleted = 1;
inline constexpr uint8_t kMailDeletedBytes[kMailFlagLength] = {1, 0};

// The byte position (from 1) in email.dat of record `record`'s flag.
constexpr int64_t MailFlagPosition(int64_t record) {
  return RecordPosition(record, mail_record::kLength, kMailFlagOffset);
}

int16_t MailFlagOf(const uint8_t* record);
int32_t MailOwnerOf(const uint8_t* record);

// The flag bytes `flag` are what the purge wrote over the flag `before`: the
// whole flag, or only its first byte when the write was cut short.
bool IsPurgeFlag(const uint8_t* flag, int16_t before);

// The flag bytes `flag` are what the restore's write of the old flag
// `before` over the purge's leaves when it is cut after its first byte:
// the old word's first byte, the purge's second. Only an old word whose
// first byte is not 1 and second byte not 0 leaves a state of its own (else
// the cut left the purge's flag or the old word whole).
bool IsCutRestoreFlag(const uint8_t* flag, int16_t before);

// A digest of every byte of the record but the flag.
uint64_t MailDigestOf(const uint8_t* record);

// Records `a` and `b` hold the same bytes, the flag aside.
bool SameButFlag(const uint8_t* a, const uint8_t* b);

}  // namespace tarn

#endif  // TARN_PURGE_MAIL_FLAG_H_
