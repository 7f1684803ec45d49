// Removing listed users: a report line each, the user's mail flagged as
// deleted, then the user's record blanked in place as a free slot.
//
// Removals go in groups, so that one sync of email.dat serves many: the mail
// of the whole group is flagged and synced to the disk before the first slot
// of the group is freed, so not even a power cut can leave a free slot that
// owns live mail. Each user's record is read again right before the slot
// is freed (a user the sysop answered, also before the mail is flagged); a
// record the BBS changed since it was listed keeps its user, with the mail
// flags put back.
//
// All of it works on the run record (purge_run_state.h): the pass's current
// user, the group (Group, at most GroupSize users), the mail index, the
// journals, and the files 1 (user file) and 2 (report), which stay open.
// RemoveUser, which takes no arguments, finds the run through the shared
// data block (Shared.Purge); the others are handed it.
#ifndef TARN_PURGE_REMOVE_USER_H_
#define TARN_PURGE_REMOVE_USER_H_

#include "tarn/platform/file_errors.h"
#include "tarn/purge/purge_run_state.h"
#include "tarn/records/bbs_records.h"

namespace tarn {

// The removed form of a user record: both names blank, the security level
// and the field after the last call 0, every other byte as it was.
void BlankUserRecord(UserRecordBuffer& record);
// The removed form of `listed`, as a copy.
UserRecordBuffer RemovedUserRecord(const UserRecordBuffer& listed);

// Adds the user the pass of the run under way (Shared.Purge) stands on
// (RecordNumber, ListedRecord, DaysSinceCall) to its group. When the group is removed, the user's
// screen line is finished: the batch list line (unless the sysop answered Y on a line already
// shown), a note when the user was kept, the line's end.
void RemoveUser();

// True when the group should be removed before another user joins it.
bool RemovalGroupIsFull(const PurgeRun& run);

// Removes the users of the run's group.
void RemoveGroup(PurgeRun& run);

// What a file error inside a group runs, on `run`, as steps of the file
// layer, in the safest order: the slot a cut write left read back, the mail
// flags of users who stay put back, the freed slots' mail looked through for
// live letters (even when putting back failed), the report's lines of users
// not removed taken out. The error line ends with what is left undone.
platform::CleanupPlan RemovalUndoingPlan(PurgeRun& run);

// At a normal end: the last group removed, then userfile.dat (when a slot
// was freed), email.dat (when a group used it) and tpurg.txt synced to the
// disk, in that order.
void FinishRemovals(PurgeRun& run);

}  // namespace tarn

#endif  // TARN_PURGE_REMOVE_USER_H_
