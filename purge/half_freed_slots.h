// Slots a stopped purge left half freed. A slot is freed by one write of
// the bytes the removal changes, from the names to the field after the last
// call (and to the record's end when it is the file's partial last one);
// when that span crosses a page of userfile.dat, a kill can cut the write
// between the two pages, a power cut can bring either page to the disk
// without the other, and a failing disk can cut the write anywhere. A
// /BACKUP run's removal journal holds every such user's record as listed,
// on the disk before the write, and a run without /BACKUP its freeing
// journal (freeing_journal.h). Until the run's "slots on disk" mark follows
// them, a slot that holds exactly what a cut of that write leaves was being
// freed, and is freed whole; its mail is flagged first, as for any removal.
// So is a partial last record that holds the removed form while the file
// still ends inside it: the write that grows the file was cut past the span.
// Pages are taken to reach the disk whole or not at all.
#ifndef TARN_PURGE_HALF_FREED_SLOTS_H_
#define TARN_PURGE_HALF_FREED_SLOTS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "tarn/purge/purge_run_state.h"
#include "tarn/records/bbs_records.h"

namespace tarn {

// True when `now`, in record `record`, is what the one write that makes
// the slot hold `to` instead of `from` can leave when it is cut: outside
// the changed span the bytes of `from`; inside it the bytes of `to` up to a
// cut (anywhere: the end of a write cut short) and those of `from` after
// it, or, at the 4 KiB boundary of the file inside the span, the bytes of
// `from` up to it and those of `to` after it (a power cut that kept only
// the second page). Neither `from` nor `to` itself.
bool IsCutWrite(int64_t record, const UserRecordBuffer& from, const UserRecordBuffer& to,
                const UserRecordBuffer& now);

// True when the slot of record `record`, listed as `listed`, holds what a
// cut freeing write leaves.
bool IsHalfFreed(int64_t record, const UserRecordBuffer& listed, const UserRecordBuffer& now);

// What the mend did or found, for the run to show and report.
struct MendOutcome {
  std::string Note;  // lines for the end of the run: a preview's, a journal it could not use
  // The users whose removal it finished: their list lines, from the journal's record.
  std::vector<int64_t> Users;
  std::vector<std::string> ListLines;
  // The fatal line that stops a run which may change files while the
  // removal journal shows a restore stopped part-way; nothing was changed.
  std::string Refusal;
};

// Before anything else changes, in every mode but /RESTORE (which puts such
// a slot back itself): the half-freed slots of a stopped run's journal are
// freed whole, their live mail flagged first and synced, those flags noted
// in the stopped run's removal journal, and the slots synced; the flagging
// uses `run`'s mail index and write-behind, the journal is `run`'s. A preview
// (`list_only`) changes nothing and gets back the line that says which they
// are. A left-over freeing journal is removed once its slots are mended. A
// file error ends the run as any other does.
//
// A run that may change files replaces or retires the removal journal, so
// first, before any change, the mend looks in it for a restore stopped
// part-way: a user whose slot a restore noted put back but never finished,
// or whose slot, freed and on the disk, holds what a cut of the restore's
// own slot write leaves (one page put back, the other not). Only a rerun of
// that restore finishes such a user (a new journal would not name them, and
// the mend finishes only a purge's writes), so the outcome then holds the
// Refusal and nothing else, and nothing was changed.
MendOutcome MendHalfFreedSlots(PurgeRun& run, bool list_only);

// The screen's line for a user whose removal the mend finished.
std::string MendedUserLine(int64_t record);

}  // namespace tarn

#endif  // TARN_PURGE_HALF_FREED_SLOTS_H_
