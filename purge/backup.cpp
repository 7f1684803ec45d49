#include "purge/backup.h"

#include <vector>

#include "general/traced_file.h"
#include "platform/dos_files.h"
#include "platform/dos_names.h"
#include "purge/mail_flagging.h"
#include "purge/purge_state.h"
#include "purge/removal_journal.h"
#include "purge/user_file.h"

namespace tarn {

namespace {

constexpr int64_t kCopyBlock = 1 << 20;

std::string BackupName(const std::string& name) {
  const size_t dot = name.find_last_of('.');
  const size_t slash = name.find_last_of("\\/");
  const bool has_extension =
      dot != std::string::npos && (slash == std::string::npos || dot > slash);
  return (has_extension ? name.substr(0, dot) : name) + ".bak";
}

// The names of one pair's making.
struct PairNames {
  std::string user_file, mail_file;      // the originals
  std::string user_backup, mail_backup;  // userfile.bak, email.bak
  std::string user_new, mail_new;        // the copies before they take over
  std::string user_old;                  // the older userfile.bak while the pair changes over
  std::string journal, journal_new;      // tpurg.jnl, which changes over with the pair
};

// How far the change-over got, for the clean-up after a file error.
enum class Step { kNone, kCopying, kCopiesMade };

PairNames Names;
Step step = Step::kNone;

void SetNames() {
  Names.user_file = UserFileName();
  Names.mail_file = MailFileName();
  Names.user_backup = BackupName(Names.user_file);
  Names.mail_backup = BackupName(Names.mail_file);
  Names.user_new = Names.user_backup + ".new";
  Names.mail_new = Names.mail_backup + ".new";
  Names.user_old = Names.user_backup + ".old";
  Names.journal = JournalFileName();
  Names.journal_new = NewJournalFileName();
}

bool Present(const std::string& name) {
  return platform::ResolveDosName(name).Status == platform::NameStatus::kFound;
}

// Known to be missing: its directory was read and holds no such name. A
// name the host could not tell about is neither present nor missing, and
// nothing is decided on it.
bool Missing(const std::string& name) {
  return platform::ResolveDosName(name).Status == platform::NameStatus::kMissing;
}

// The change-over, once both copies and the new journal are on the disk:
// the older userfile.bak steps aside, userfile.bak.new, email.bak.new and
// tpurg.jnl.new take over in that order, the older copy goes. Every state
// this leaves, a kill included, tells by its names alone how far it got, and
// is carried on from there, never back: a pair put back half way would look
// like one half taken over. While the three are made, each exists only with
// the ones made before it (userfile.bak.new, then email.bak.new, then
// tpurg.jnl.new; leftovers are deleted in the reverse order), so one without
// a name made before it has been taken over already:
// - userfile.bak.old and userfile.bak.new: the new userfile.bak is next;
// - email.bak.new, userfile.bak and no userfile.bak.new: the new email.bak
//   is next;
// - tpurg.jnl.new and neither userfile.bak.new nor email.bak.new, with the
//   pair in place: the new journal is next;
// - userfile.bak.old and no email.bak.new or tpurg.jnl.new: the older copy
//   is left to go.
bool JournalWaits() {
  return Present(Names.journal_new) && Missing(Names.mail_new) && Missing(Names.user_new) &&
         Present(Names.user_backup) && Present(Names.mail_backup);
}

void CarryOnChangeOver() {
  if (Present(Names.user_old) && Present(Names.user_new)) {
    platform::SetCleanupStep("putting " + Names.user_backup + " in place");
    platform::RenameFile(Names.user_new, Names.user_backup);
  }
  if (Present(Names.mail_new) && Missing(Names.user_new) && Present(Names.user_backup)) {
    platform::SetCleanupStep("putting " + Names.mail_backup + " in place");
    platform::RenameFile(Names.mail_new, Names.mail_backup);
  }
  if (JournalWaits()) {
    platform::SetCleanupStep("putting " + Names.journal + " in place");
    platform::RenameFile(Names.journal_new, Names.journal);
  }
  if (Present(Names.user_old) && Missing(Names.mail_new) && Missing(Names.journal_new)) {
    platform::SetCleanupStep("removing the older backup copy");
    platform::DeleteFileIfPresent(Names.user_old);
  }
  for (const std::string& name : {Names.user_backup, Names.mail_backup}) {
    if (Present(name)) platform::SyncDirectoryOf(name);
  }
}

bool HalfChangedOver() {
  return Present(Names.user_old) ||
         (Present(Names.mail_new) && Missing(Names.user_new) && Present(Names.user_backup)) ||
         JournalWaits();
}

// Which file holds which moment of a pair that could not be made whole,
// for the end of the error line; "" when the pair is whole after all.
std::string WhichHoldsWhat() {
  if (!HalfChangedOver()) return "";
  const std::string newer_user = Present(Names.user_new) ? Names.user_new : Names.user_backup;
  const std::string newer_mail = Present(Names.mail_new) ? Names.mail_new : Names.mail_backup;
  std::vector<std::string> older;
  if (Present(Names.user_old)) older.push_back(Names.user_old);
  if (Present(Names.mail_new) && Present(Names.mail_backup)) older.push_back(Names.mail_backup);
  const bool journal_new = Present(Names.journal_new);
  if (journal_new && Present(Names.journal)) older.push_back(Names.journal);
  std::string text = "; the backup pair is half changed over: " + newer_user +
                     (journal_new ? ", " : " and ") + newer_mail +
                     (journal_new ? " and " + Names.journal_new : "") + " hold the newer copies";
  for (size_t i = 0; i < older.size(); ++i) {
    text += (i == 0 ? ", " : i + 1 == older.size() ? " and " : ", ") + older[i];
  }
  if (!older.empty()) text += older.size() == 1 ? " the older copy" : " the older";
  return text;
}

void RemoveCopies() {
  platform::SetCleanupStep("removing the unfinished backup copies");
  // The last made first: with userfile.bak.new gone and email.bak.new left,
  // the pair would look half changed over.
  platform::DeleteFileIfPresent(Names.journal_new);
  platform::DeleteFileIfPresent(Names.mail_new);
  platform::DeleteFileIfPresent(Names.user_new);
}

// Runs when a file error stops the run while the pair is made. Until both
// copies are on the disk the older pair stays and the copies go; after
// that, the new pair takes over.
void UndoBackup() {
  const Step at = step;
  step = Step::kNone;
  for (int16_t n = 1; n <= platform::kMaxFileNumber; ++n) {
    const std::string name = platform::OpenFileName(n);
    if (name == Names.user_backup || name == Names.mail_backup || name == Names.journal) {
      platform::CloseFile(n);
    }
  }
  // With the older userfile.bak not yet aside, the change-over has not begun.
  if (at == Step::kCopying || (!Present(Names.user_old) && Present(Names.user_new))) {
    RemoveCopies();
    return;
  }
  CarryOnChangeOver();
  platform::SetCleanupOutcome(WhichHoldsWhat());
}

// What one copy holds, for the journal that names the pair.
struct CopyMade {
  int64_t length = 0;
  uint64_t digest = 0;
  uint32_t permissions = 0;
};

// Copies `from` to the new file `to`, whose errors name `shown`, and syncs
// it. The copy is never more readable than what it copies.
CopyMade CopyToNewFile(const std::string& from, const std::string& to, const std::string& shown) {
  const int16_t source = platform::LowestFreeFileNumber();
  TracedOpen(from, platform::FileMode::kBinary, TracedAccess::kRead, source, 0);
  const int16_t copy = platform::LowestFreeFileNumber();
  CopyMade made;
  made.permissions = platform::FilePermissions(source);
  platform::CreateNewFile(to, copy, shown, made.permissions);
  std::vector<uint8_t> block(kCopyBlock);
  JournalDigest digest;
  for (int64_t position = 1;; position += kCopyBlock) {
    const int64_t got = platform::GetBytes(source, position, block.data(), kCopyBlock);
    if (got > 0) {
      platform::PutBytes(copy, position, block.data(), got);
      FeedDigest(digest, block.data(), got);
      made.length += got;
    }
    if (got < kCopyBlock) break;
  }
  made.digest = DigestValue(digest);
  platform::SyncFile(copy);
  platform::CloseFile(copy);
  platform::CloseFile(source);
  return made;
}

void MakePair() {
  SetNames();
  platform::SetFileErrorCleanup(UndoBackup);
  step = Step::kCopying;
  // Left by a run that was stopped while it made its copies.
  platform::SetCleanupStep("removing the unfinished backup copies");
  platform::DeleteFileIfPresent(Names.journal_new);
  platform::DeleteFileIfPresent(Names.mail_new);
  platform::DeleteFileIfPresent(Names.user_new);

  const CopyMade user = CopyToNewFile(Names.user_file, Names.user_new, Names.user_backup);
  const CopyMade mail = CopyToNewFile(Names.mail_file, Names.mail_new, Names.mail_backup);
  // The journal holds records of both files: no more readable than either.
  CreateNewJournal({user.length, user.digest, mail.length, mail.digest},
                   user.permissions & mail.permissions);

  // The change-over: the older userfile.bak steps aside until email.bak and
  // the journal are in place too. The journal lies beside userfile.bak, so
  // one directory sync serves both.
  step = Step::kCopiesMade;
  if (Present(Names.user_backup)) platform::RenameFile(Names.user_backup, Names.user_old);
  platform::RenameFile(Names.user_new, Names.user_backup);
  platform::RenameFile(Names.mail_new, Names.mail_backup);
  platform::RenameFile(Names.journal_new, Names.journal);
  platform::DeleteFileIfPresent(Names.user_old);
  platform::SyncDirectoryOf(Names.user_backup);
  platform::SyncDirectoryOf(Names.mail_backup);
  step = Step::kNone;
  platform::SetFileErrorCleanup(nullptr);
  OpenJournalForRun();
}

}  // namespace

std::string MendBackupPair(bool list_only) {
  SetNames();
  if (!HalfChangedOver()) return "";
  if (list_only) {
    return "Backup: " + Names.user_backup + " and " + Names.mail_backup +
           " are half changed over (a run was stopped while it made them); the next run that "
           "may change files makes them whole";
  }
  platform::SetFileErrorCleanup([] { platform::SetCleanupOutcome(WhichHoldsWhat()); });
  CarryOnChangeOver();
  platform::SetFileErrorCleanup(nullptr);
  return "";
}

bool BackUpBeforeFirstChange() {
  // Without /BACKUP, the journal of an earlier run no longer tells what a
  // restore may put back: slots this run frees could be taken for its own.
  if (!Purge.Settings.BackUp) RetireJournal();
  if (!Purge.Settings.BackUp || Purge.BackupMade) return false;
  MakePair();
  Purge.BackupMade = true;
  return true;
}

std::string UserBackupFileName() {
  return BackupName(UserFileName());
}

std::string MailBackupFileName() {
  return BackupName(MailFileName());
}

std::string BackupNotice() {
  return "Backup: " + BackupName(UserFileName()) + " and " + BackupName(MailFileName()) +
         " written before the first removal";
}

}  // namespace tarn
