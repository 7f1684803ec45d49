#include "purge/backup.h"

#include <vector>

#include "general/traced_file.h"
#include "platform/dos_files.h"
#include "platform/dos_names.h"
#include "purge/mail_flagging.h"
#include "purge/purge_state.h"
#include "purge/user_file.h"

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
};

// How far the change-over got, for the undoing after a file error.
enum class Step { kNone, kCopying, kOldUserBackupAside, kNewUserBackupInPlace, kPairInPlace };

PairNames Names;
Step step = Step::kNone;
bool had_user_backup = false;

void RemoveCopies() {
  platform::SetCleanupStep("removing the unfinished backup copies");
  platform::DeleteFileIfPresent(Names.user_new);
  platform::DeleteFileIfPresent(Names.mail_new);
}

// Runs when a file error stops the run while the pair is made.
std::string UndoBackup() {
  const Step at = step;
  step = Step::kNone;
  for (int16_t n = 1; n <= platform::kMaxFileNumber; ++n) {
    const std::string name = platform::OpenFileName(n);
    if (name == Names.user_backup || name == Names.mail_backup) platform::CloseFile(n);
  }
  if (at == Step::kOldUserBackupAside || at == Step::kNewUserBackupInPlace) {
    platform::SetCleanupStep("putting the older " + Names.user_backup + " back");
    if (had_user_backup) {
      platform::RenameFile(Names.user_old, Names.user_backup);
    } else {
      platform::DeleteFileIfPresent(Names.user_backup);
    }
  }
  if (at == Step::kPairInPlace) {
    // The new pair is whole: only the older copy is left to go.
    platform::SetCleanupStep("removing the older backup copy");
    platform::DeleteFileIfPresent(Names.user_old);
    return "";
  }
  RemoveCopies();
  return "";
}

// Copies `from` to the new file `to`, whose errors name `shown`, and syncs it.
void CopyToNewFile(const std::string& from, const std::string& to, const std::string& shown) {
  const int16_t source = platform::LowestFreeFileNumber();
  TracedOpen(from, "BINARY", "READ", source, 0);
  const int16_t copy = platform::LowestFreeFileNumber();
  platform::CreateNewFile(to, copy, shown);
  std::vector<uint8_t> block(kCopyBlock);
  for (int64_t position = 1;; position += kCopyBlock) {
    const int64_t got = platform::GetBytes(source, position, block.data(), kCopyBlock);
    if (got > 0) platform::PutBytes(copy, position, block.data(), got);
    if (got < kCopyBlock) break;
  }
  platform::SyncFile(copy);
  platform::CloseFile(copy);
  platform::CloseFile(source);
}

bool Present(const std::string& name) {
  return platform::ResolveDosName(name).status == platform::NameStatus::kFound;
}

void MakePair() {
  Names.user_file = UserFileName();
  Names.mail_file = MailFileName();
  Names.user_backup = BackupName(Names.user_file);
  Names.mail_backup = BackupName(Names.mail_file);
  Names.user_new = Names.user_backup + ".new";
  Names.mail_new = Names.mail_backup + ".new";
  Names.user_old = Names.user_backup + ".old";

  platform::SetFileErrorCleanup(UndoBackup);
  step = Step::kCopying;
  // Left by a run that was killed while it made its pair. An older
  // userfile.bak set aside goes back while email.bak.new still waits (the
  // new email.bak never took over, so the older pair is the whole one);
  // once email.bak.new is gone the new pair is in place and the older copy
  // is only left over.
  if (Present(Names.user_old)) {
    if (Present(Names.mail_new) || !Present(Names.user_backup)) {
      platform::RenameFile(Names.user_old, Names.user_backup);
    } else {
      platform::DeleteFileIfPresent(Names.user_old);
    }
  }
  platform::DeleteFileIfPresent(Names.user_new);
  platform::DeleteFileIfPresent(Names.mail_new);

  CopyToNewFile(Names.user_file, Names.user_new, Names.user_backup);
  CopyToNewFile(Names.mail_file, Names.mail_new, Names.mail_backup);

  // The change-over: the older userfile.bak steps aside until email.bak is
  // in place too, so that either pair can be put back whole.
  had_user_backup = Present(Names.user_backup);
  if (had_user_backup) platform::RenameFile(Names.user_backup, Names.user_old);
  step = Step::kOldUserBackupAside;
  platform::RenameFile(Names.user_new, Names.user_backup);
  step = Step::kNewUserBackupInPlace;
  platform::RenameFile(Names.mail_new, Names.mail_backup);
  step = Step::kPairInPlace;
  platform::DeleteFileIfPresent(Names.user_old);
  platform::SyncDirectoryOf(Names.user_backup);
  platform::SyncDirectoryOf(Names.mail_backup);
  step = Step::kNone;
  platform::SetFileErrorCleanup(nullptr);
}

}  // namespace

bool BackUpBeforeFirstChange() {
  if (!Purge.Settings.BackUp || Purge.BackupMade) return false;
  MakePair();
  Purge.BackupMade = true;
  return true;
}

std::string BackupNotice() {
  return "Backup: " + BackupName(UserFileName()) + " and " + BackupName(MailFileName()) +
         " written before the first removal";
}
