// /BACKUP: copies of userfile.dat and email.dat beside them, made once, right
// before the run's first change, as userfile.bak and email.bak, with the
// removal journal (removal_journal.h) that changes over with them.
//
// The two copies are a pair: restored together they give the files as they
// were at one moment. Both are written under temporary names and synced to
// the disk, and only then renamed over the older pair. A failure while they
// are written leaves the older pair as it was; once both are on the disk,
// the new pair takes over, however the run ends. No temporary file is left.
#ifndef TARN_PURGE_BACKUP_H_
#define TARN_PURGE_BACKUP_H_

#include <string>

#include "tarn/purge/backup_names.h"
#include "tarn/purge/purge_run_state.h"

namespace tarn {

// Before anything else, in every run: a pair that a killed run left half
// changed over is made whole, by carrying the change-over on to the new
// pair. When that fails, the run ends with a file error whose line says
// which file holds which moment. A preview (`list_only`) changes nothing
// and gets back the line that says the pair is half changed over ("" when
// it is whole).
std::string MendBackupPair(BackupPair& pair, bool list_only);

// With /BACKUP, before the run's first change: backs up userfile.dat and
// email.dat once and starts the run's journal. Returns true when it made the
// copies just now. Any failure ends the run with a file error naming the
// file that failed. Without /BACKUP it retires the journal of an earlier run.
bool BackUpBeforeFirstChange(PurgeRun& run);

// The message that says where the copies went.
std::string BackupNotice();

// userfile.bak and email.bak, beside the files they copy.
std::string UserBackupFileName();
std::string MailBackupFileName();

}  // namespace tarn

#endif  // TARN_PURGE_BACKUP_H_
