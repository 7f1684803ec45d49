#include "tarn/purge/freeing_journal.h"

#include "tarn/general/configured_file.h"
#include "tarn/platform/dos_files.h"
#include "tarn/purge/file_numbers.h"
#include "tarn/purge/record_position.h"
#include "tarn/purge/remove_user.h"
#include "tarn/purge/user_file.h"

namespace tarn {

namespace {

constexpr int64_t kPage = 4096;

}  // namespace

std::string FreeingJournalFileName() {
  return DataFile("tpurg.frj");
}

bool FreeingCrossesAPage(int64_t record, const UserRecordBuffer& listed) {
  const SlotSpan span = ChangedSpan(listed, RemovedUserRecord(listed));
  if (span.Count == 0) return false;
  const int64_t first = RecordPosition(record, user_record::kLength, span.First) - 1;
  const int64_t last = first + span.Count - 1;
  return first / kPage != last / kPage;
}

void BeginFreeingJournal(JournalWriter& journal) {
  if (journal.Open) return;
  // Untraced, as the purge's own bookkeeping: the trace log keeps the BBS's files.
  platform::OpenFile(FreeingJournalFileName(), platform::FileMode::kBinary,
                     platform::FileAccess::kReadWrite, kFreeingJournalFileNumber, 0,
                     platform::LinkRule::kNever);
  platform::NarrowPermissions(kFreeingJournalFileNumber,
                              platform::FilePermissions(kPurgeUserFileNumber));
  platform::TruncateFile(kFreeingJournalFileNumber, 0);
  const JournalHeaderBuffer header =
      EncodeJournalHeader(PairIdentity{}, "", journal_header::kRetired);
  platform::PutBytes(kFreeingJournalFileNumber, 1, header.data(), header.kLength);
  journal = JournalWriter{};
  journal.Open = true;
  journal.Version = journal_header::kCurrentVersion;
  journal.Length = header.kLength;
}

void JournalCrossingSlot(JournalWriter& journal, int64_t record, const UserRecordBuffer& bytes) {
  if (!journal.Open) return;
  AddJournalEntry(journal, journal_entry::kUserRemoved, record, static_cast<int32_t>(record), 0,
                  bytes.data(), user_record::kLength);
}

void FinishCrossingSlots(JournalWriter& journal) {
  if (!journal.Open) return;
  // On the disk, sealed, before the first of the slots is written.
  FinishJournalBatch(journal, kFreeingJournalFileNumber);
}

void EndFreeingJournal(JournalWriter& journal) {
  if (!journal.Open) return;
  // The run's slots are on the disk: the journal has nothing left to tell.
  // The mark goes first, so that a power cut that undoes the removal of
  // the name leaves a journal that mends nothing.
  JournalSlotsOnDisk(journal, kFreeingJournalFileNumber);
  platform::CloseFile(kFreeingJournalFileNumber);
  journal = JournalWriter{};
  platform::DeleteFileIfPresent(FreeingJournalFileName());
}

}  // namespace tarn
