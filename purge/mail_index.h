// Which mail records belong to which user, so that each removal touches only
// its own user's mail instead of reading all of email.dat again.
//
// The first removal reads email.dat once, in large blocks, and notes the
// user number of every whole record. Later removals read only what was
// appended since. A candidate record is always read again right before it is
// written and judged on the bytes it has then, so a record that the BBS
// rewrote for another user meanwhile is left alone (and noted under its new
// user). The one record that may be partial at the end of the file is never
// noted: it is read again at every removal, as its missing bytes may arrive.
// When the file shrank, or another file was put in its place, the index is
// built again from scratch.
#ifndef TPURG_PURGE_MAIL_INDEX_H_
#define TPURG_PURGE_MAIL_INDEX_H_

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "platform/dos_files.h"

namespace tarn {

struct MailIndex {
  bool built = false;
  platform::FileIdentity file;  // the mail file the index describes
  int64_t whole_records = 0;    // records 1..whole_records are noted
  // Records of the first reading, sorted by user number, then record number.
  struct Entry {
    int32_t user_number;
    uint32_t record;
  };
  std::vector<Entry> sorted;
  // Records noted later: appended since, or found rewritten for another user.
  std::unordered_map<int32_t, std::vector<int64_t>> later;
};

// Brings `index` up to date with the mail file open as `file_number`, whose
// length is `file_length` bytes.
void UpdateMailIndex(MailIndex& index, int16_t file_number, int64_t file_length);

// The records that may belong to `user_number`, ascending, without repeats.
std::vector<int64_t> MailCandidates(const MailIndex& index, int32_t user_number);

// Notes that `record` now belongs to `user_number`.
void NoteMailRecord(MailIndex& index, int32_t user_number, int64_t record);

}  // namespace tarn

#endif  // TPURG_PURGE_MAIL_INDEX_H_
