// Slots a stopped purge left half freed. A slot is freed by one write of
// the bytes the removal changes, from the names to the field after the last
// call; when that span crosses a page of userfile.dat, a kill can cut the
// write between the two pages, and a power cut can bring either page to the
// disk without the other. A /BACKUP run's removal journal holds every such
// user's record as listed, on the disk before the write, and a run without
// /BACKUP its freeing journal (freeing_journal.h): a slot that is that
// record in some bytes of the span and its removed form in the others was
// being freed, and is freed whole. Its mail was flagged and synced before
// the journal was written.
#ifndef TPURG_PURGE_HALF_FREED_SLOTS_H_
#define TPURG_PURGE_HALF_FREED_SLOTS_H_

#include <string>
#include <vector>

#include "records/bbs_records.h"
#include "records/purge_data.h"

namespace tarn {

// True when `now` is neither `listed` nor its removed form, and each of its
// bytes is the one or the other.
bool IsHalfFreed(const UserRecordBuffer& listed, const UserRecordBuffer& now);

// Before anything else changes, in every mode but /RESTORE (which puts such
// a slot back itself): the half-freed slots the journal names are freed
// whole and synced. A preview (`list_only`) changes nothing and gets back
// the line that says which they are ("" when there are none). A file error
// ends the run as any other does.
std::string MendHalfFreedSlots(bool list_only);

}  // namespace tarn

#endif  // TPURG_PURGE_HALF_FREED_SLOTS_H_
