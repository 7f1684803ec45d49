// Removing one listed user: the report line, the user's mail flagged as
// deleted, then the user's record blanked in place as a free slot.
#ifndef TPURG_PURGE_REMOVE_USER_H_
#define TPURG_PURGE_REMOVE_USER_H_

// Works on Purge.RecordNumber, Purge.DaysSinceCall and Shared.UserRecord with
// files 1 (user file) and 2 (report) open. Returns false, changing nothing,
// when the record on disk no longer matches the record that was listed.
bool RemoveUser();

#endif  // TPURG_PURGE_REMOVE_USER_H_
