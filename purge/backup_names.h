// The names of one backup pair's making, and how far its change-over got.
#ifndef TARN_PURGE_BACKUP_NAMES_H_
#define TARN_PURGE_BACKUP_NAMES_H_

#include <string>

namespace tarn {

struct BackupPairNames {
  std::string UserFile, MailFile;      // the originals
  std::string UserBackup, MailBackup;  // userfile.bak, email.bak
  std::string UserNew, MailNew;        // the copies before they take over
  std::string UserOld;                 // the older userfile.bak while the pair changes over
  std::string Journal, JournalNew;     // tpurg.jnl, which changes over with the pair
};

// How far the change-over got, for the clean-up after a file error.
enum class BackupStep { kNone, kCopying, kCopiesMade };

// A run's backup pair: its names, how far its making got, and whether this
// run made it.
struct BackupPair {
  BackupPairNames Names;
  BackupStep At = BackupStep::kNone;
  bool Made = false;
  // What the clean-up after a file error could not mend, for the error line.
  std::string Left;
};

}  // namespace tarn

#endif  // TARN_PURGE_BACKUP_NAMES_H_
