// /RESTORE: puts back what the last /BACKUP purge removed, from its removal
// journal, and keeps everything the BBS wrote since.
//
// A slot is put back only when it still holds exactly what the purge left
// there; a slot the BBS has given to a new user, or changed in any way, stays
// the BBS's, and the user is listed as "slot taken". Mail is unflagged only
// for users put back, and only where the record is otherwise byte for byte
// as the purge found it; its flag gets back the bytes it had. The order
// mirrors the purge's: a group's slots are put back and synced before any of
// their mail is unflagged, so no free slot ever owns live mail. A restore
// stopped at any moment is run again and finishes the job: a slot that
// already holds the journal's record counts as put back and its mail is
// finished; the slots a group put back are noted in the journal before any
// of their mail is unflagged, and an active slot with the journal's handle
// and second name is that user's, so a user who calls in between gets the
// mail back all the same; and users a restore has finished are noted in
// the journal, so that a later run never unflags mail the BBS deleted since.
#ifndef TARN_PURGE_RESTORE_RUN_H_
#define TARN_PURGE_RESTORE_RUN_H_

#include <string>

#include "tarn/purge/restore_state.h"

namespace tarn {

// Puts back the group of `restore` (its slots, synced, noted in the journal
// as put back; their lines in the report; their mail unflagged, synced; the
// users noted as finished) and counts and shows the outcomes. User file,
// report and journal (when one is open) are open on their numbers.
void RestoreGroup(RestoreState& restore);

// The rest of a /RESTORE run, once the start-up configuration is loaded, the
// switches read (`settings`) and the backup pair mended (`pair_note` is what
// MendBackupPair said for a preview), in groups of at most `group_size`
// users. Ends the program.
[[noreturn]] void RestoreRun(const PurgeSettings& settings, int group_size,
                             const std::string& pair_note);

}  // namespace tarn

#endif  // TARN_PURGE_RESTORE_RUN_H_
