/*
 * Keeps a table of owners that grows one record at a time from record 1, so its size doubles as
 * the count of known records.
 */
#include "tarn/purge/mail_index.h"

#include "tarn/platform/dos_files.h"

namespace tarn {

void PrepareMailIndex(MailIndex& index, int16_t file_number, int64_t whole_records) {
  const platform::FileIdentity file = platform::OpenFileIdentity(file_number);
  if (index.Built && file == index.File && whole_records >= KnownRecords(index)) return;
  index = MailIndex{};
  index.Built = true;
  index.File = file;
  // Only capacity is set aside here; the size, and with it KnownRecords, stays 0.
  index.Owners.reserve(static_cast<size_t>(whole_records));
}

int64_t KnownRecords(const MailIndex& index) {
  return static_cast<int64_t>(index.Owners.size());
}

std::vector<int64_t> KnownRecordsOf(const MailIndex& index, const UserSet& users) {
  std::vector<int64_t> records;
  for (size_t i = 0; i < index.Owners.size(); ++i) {
    if (Holds(users, index.Owners[i])) records.push_back(static_cast<int64_t>(i) + 1);
  }
  return records;
}

void NoteMailRecord(MailIndex& index, int64_t record, int32_t owner) {
  // With 3 records known, 4 is appended, 2 is overwritten, and 0 or 5 is ignored, so the table has
  // no gaps.
  if (record == KnownRecords(index) + 1) {
    index.Owners.push_back(owner);
  } else if (record >= 1 && record <= KnownRecords(index)) {
    index.Owners[static_cast<size_t>(record - 1)] = owner;
  }
}

}  // namespace tarn
