// Which mail records belong to which user, so that a group of removals
// touches only its own users' mail instead of reading all of email.dat again.
//
// The first group reads email.dat once, front to back, flagging its users'
// mail as it goes (mail_flagging.h), and notes the owner of every whole
// record in a table by record number. Later groups look their users up in
// that table and read only those records, and what was appended since. A
// record is always judged on the bytes it has right before it is written, so
// a record the BBS rewrote for another user meanwhile is left alone (and
// noted under its new owner). The one record that may be partial at the end
// of the file is never noted: it is read again at every group, as its
// missing bytes may arrive. When the file shrank, or another file was put in
// its place, the index starts again from nothing.
#ifndef TARN_PURGE_MAIL_INDEX_H_
#define TARN_PURGE_MAIL_INDEX_H_

#include <cstdint>
#include <vector>

#include "tarn/platform/dos_files.h"
#include "tarn/purge/user_set.h"

namespace tarn {

struct MailIndex {
  bool Built = false;
  platform::FileIdentity File;  // the mail file the index describes
  // The owner (user number) of each whole record, record j at j - 1, as the
  // run last read it; records past the end are not known yet.
  std::vector<int32_t> Owners;
};

// Makes `index` describe the mail file open as `file_number`, which holds
// `whole_records` whole records: what it knows stays when it is the same
// file and no shorter; otherwise it knows nothing.
void PrepareMailIndex(MailIndex& index, int16_t file_number, int64_t whole_records);

// How many whole records the index knows: records 1 to that.
int64_t KnownRecords(const MailIndex& index);

// The known records whose owner is in `users`, ascending.
std::vector<int64_t> KnownRecordsOf(const MailIndex& index, const UserSet& users);

// Notes that `record` (a known one, or the next after them) belongs to `owner`.
void NoteMailRecord(MailIndex& index, int64_t record, int32_t owner);

}  // namespace tarn

#endif  // TARN_PURGE_MAIL_INDEX_H_
