// The freeing journal, tpurg.frj in the data directory: in a run without
// /BACKUP (whose removal journal does it there), the record of every user
// whose slot is to be freed by a write that crosses a page of userfile.dat,
// as listed, on the disk before the write. A kill or power cut can leave
// such a slot with one page written and not the other; the next run finds
// it by this journal and frees it whole (half_freed_slots.h).
//
// It has the removal journal's layout (removal_journal.h), retired in its
// header, so that nothing takes it for a journal a restore could use, and
// holds 'U' entries only, with the seals of their batches and the mark of
// its run's end. Each run without /BACKUP that removes anyone begins it
// afresh at its first change, and removes it once its slot writes are on
// the disk; one a stopped run left is removed by the next run that may
// change files, once it has mended the slots it names. It is the purge's
// own file, no more readable than the user file, never reached through a
// link.
#ifndef TARN_PURGE_FREEING_JOURNAL_H_
#define TARN_PURGE_FREEING_JOURNAL_H_

#include <string>
#include <vector>

#include "tarn/purge/removal_journal.h"

namespace tarn {

std::string FreeingJournalFileName();

constexpr int16_t kFreeingJournalFileNumber = 6;

// True when the write that frees the slot of record `record`, listed as
// `listed`, crosses a page boundary of the user file.
bool FreeingCrossesAPage(int64_t record, const UserRecordBuffer& listed);

// A run without /BACKUP, before its first change, once: the journal begun
// afresh, with its header only. The user file must be open as file 1.
void BeginFreeingJournal(JournalWriter& journal);

// Before a group's slots are freed: the users whose freeing crosses a page
// go to the journal in one batch, each added as its slot holds it right now,
// then FinishCrossingSlots writes the batch, syncs and seals it. Nothing is
// written when none crosses.
void JournalCrossingSlot(JournalWriter& journal, int64_t record, const UserRecordBuffer& bytes);
void FinishCrossingSlots(JournalWriter& journal);

// Once the run's sync of userfile.dat has returned: the journal is marked
// finished, synced, and removed. No freeing journal outlives the run that
// finished freeing its slots.
void EndFreeingJournal(JournalWriter& journal);

}  // namespace tarn

#endif  // TARN_PURGE_FREEING_JOURNAL_H_
