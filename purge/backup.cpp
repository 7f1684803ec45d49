#include "purge/backup.h"

#include <vector>

#include "general/traced_file.h"
#include "platform/dos_files.h"
#include "platform/dos_names.h"
#include "purge/mail_flagging.h"
#include "purge/user_file.h"
#include "records/shared_data.h"

namespace {

constexpr int64_t kCopyBlock = 1 << 20;

std::string BackupName(const std::string& name) {
  const size_t dot = name.find_last_of('.');
  const size_t slash = name.find_last_of("\\/");
  const bool has_extension =
      dot != std::string::npos && (slash == std::string::npos || dot > slash);
  return (has_extension ? name.substr(0, dot) : name) + ".bak";
}

void SetNames() {
  BackupPairNames& names = Shared.Purge.Backup;
  names.UserFile = UserFileName();
  names.MailFile = MailFileName();
  names.UserBackup = BackupName(names.UserFile);
  names.MailBackup = BackupName(names.MailFile);
  names.UserNew = names.UserBackup + ".new";
  names.MailNew = names.MailBackup + ".new";
  names.UserOld = names.UserBackup + ".old";
}

bool Present(const std::string& name) {
  return platform::ResolveDosName(name).status == platform::NameStatus::kFound;
}

// Known to be missing: its directory was read and holds no such name. A
// name the host could not tell about is neither present nor missing, and
// nothing is decided on it.
bool Missing(const std::string& name) {
  return platform::ResolveDosName(name).status == platform::NameStatus::kMissing;
}

// The change-over, once both copies are on the disk: the older
// userfile.bak steps aside, userfile.bak.new and then email.bak.new take
// over, the older copy goes. Every state this leaves, a kill included, tells
// by its names alone how far it got, and is carried on from there, never
// back: a pair put back half way would look like one half taken over.
// - userfile.bak.old and userfile.bak.new: the new userfile.bak is next;
// - email.bak.new, userfile.bak and no userfile.bak.new: the new email.bak
//   is next (userfile.bak.new is made before email.bak.new, and gone only
//   once it took over, as leftovers are deleted email.bak.new first);
// - userfile.bak.old and no email.bak.new: the older copy is left to go.
void CarryOnChangeOver() {
  const BackupPairNames& names = Shared.Purge.Backup;
  if (Present(names.UserOld) && Present(names.UserNew)) {
    platform::SetCleanupStep("putting " + names.UserBackup + " in place");
    platform::RenameFile(names.UserNew, names.UserBackup);
  }
  if (Present(names.MailNew) && Missing(names.UserNew) && Present(names.UserBackup)) {
    platform::SetCleanupStep("putting " + names.MailBackup + " in place");
    platform::RenameFile(names.MailNew, names.MailBackup);
  }
  if (Present(names.UserOld) && Missing(names.MailNew)) {
    platform::SetCleanupStep("removing the older backup copy");
    platform::DeleteFileIfPresent(names.UserOld);
  }
  for (const std::string& name : {names.UserBackup, names.MailBackup}) {
    if (Present(name)) platform::SyncDirectoryOf(name);
  }
}

bool HalfChangedOver() {
  const BackupPairNames& names = Shared.Purge.Backup;
  return Present(names.UserOld) ||
         (Present(names.MailNew) && Missing(names.UserNew) && Present(names.UserBackup));
}

// Which file holds which moment of a pair that could not be made whole,
// for the end of the error line; "" when the pair is whole after all.
std::string WhichHoldsWhat() {
  const BackupPairNames& names = Shared.Purge.Backup;
  if (!HalfChangedOver()) return "";
  const std::string newer_user = Present(names.UserNew) ? names.UserNew : names.UserBackup;
  const std::string newer_mail = Present(names.MailNew) ? names.MailNew : names.MailBackup;
  std::vector<std::string> older;
  if (Present(names.UserOld)) older.push_back(names.UserOld);
  if (Present(names.MailNew) && Present(names.MailBackup)) older.push_back(names.MailBackup);
  std::string text = "; the backup pair is half changed over: " + newer_user + " and " +
                     newer_mail + " hold the newer copies";
  for (size_t i = 0; i < older.size(); ++i) {
    text += (i == 0 ? ", " : " and ") + older[i];
  }
  if (!older.empty()) text += older.size() == 1 ? " the older copy" : " the older";
  return text;
}

void RemoveCopies() {
  const BackupPairNames& names = Shared.Purge.Backup;
  platform::SetCleanupStep("removing the unfinished backup copies");
  // email.bak.new first: with userfile.bak.new gone and email.bak.new left,
  // the pair would look half changed over.
  platform::DeleteFileIfPresent(names.MailNew);
  platform::DeleteFileIfPresent(names.UserNew);
}

// Runs when a file error stops the run while the pair is made. Until both
// copies are on the disk the older pair stays and the copies go; after
// that, the new pair takes over.
std::string UndoBackup() {
  const BackupPairNames& names = Shared.Purge.Backup;
  const BackupStep at = Shared.Purge.BackupAt;
  Shared.Purge.BackupAt = BackupStep::kNone;
  for (int16_t n = 1; n <= platform::kMaxFileNumber; ++n) {
    const std::string name = platform::OpenFileName(n);
    if (name == names.UserBackup || name == names.MailBackup) platform::CloseFile(n);
  }
  // With the older userfile.bak not yet aside, the change-over has not begun.
  if (at == BackupStep::kCopying || (!Present(names.UserOld) && Present(names.UserNew))) {
    RemoveCopies();
    return "";
  }
  CarryOnChangeOver();
  return WhichHoldsWhat();
}

// Copies `from` to the new file `to`, whose errors name `shown`, and syncs
// it. The copy is never more readable than what it copies.
void CopyToNewFile(const std::string& from, const std::string& to, const std::string& shown) {
  const int16_t source = platform::LowestFreeFileNumber();
  TracedOpen(from, "BINARY", "READ", source, 0);
  const int16_t copy = platform::LowestFreeFileNumber();
  platform::CreateNewFile(to, copy, shown, platform::FilePermissions(source));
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

void MakePair() {
  SetNames();
  const BackupPairNames& names = Shared.Purge.Backup;
  platform::SetFileErrorCleanup(UndoBackup);
  Shared.Purge.BackupAt = BackupStep::kCopying;
  // Left by a run that was stopped while it made its copies.
  platform::SetCleanupStep("removing the unfinished backup copies");
  platform::DeleteFileIfPresent(names.MailNew);
  platform::DeleteFileIfPresent(names.UserNew);

  CopyToNewFile(names.UserFile, names.UserNew, names.UserBackup);
  CopyToNewFile(names.MailFile, names.MailNew, names.MailBackup);

  // The change-over: the older userfile.bak steps aside until email.bak is
  // in place too.
  Shared.Purge.BackupAt = BackupStep::kCopiesMade;
  if (Present(names.UserBackup)) platform::RenameFile(names.UserBackup, names.UserOld);
  platform::RenameFile(names.UserNew, names.UserBackup);
  platform::RenameFile(names.MailNew, names.MailBackup);
  platform::DeleteFileIfPresent(names.UserOld);
  platform::SyncDirectoryOf(names.UserBackup);
  platform::SyncDirectoryOf(names.MailBackup);
  Shared.Purge.BackupAt = BackupStep::kNone;
  platform::SetFileErrorCleanup(nullptr);
}

}  // namespace

std::string MendBackupPair(bool list_only) {
  SetNames();
  const BackupPairNames& names = Shared.Purge.Backup;
  if (!HalfChangedOver()) return "";
  if (list_only) {
    return "Backup: " + names.UserBackup + " and " + names.MailBackup +
           " are half changed over (a run was stopped while it made them); the next run that "
           "may change files makes them whole";
  }
  platform::SetFileErrorCleanup(WhichHoldsWhat);
  CarryOnChangeOver();
  platform::SetFileErrorCleanup(nullptr);
  return "";
}

bool BackUpBeforeFirstChange() {
  PurgeData& purge = Shared.Purge;
  if (!purge.Settings.BackUp || purge.BackupMade) return false;
  MakePair();
  purge.BackupMade = true;
  return true;
}

std::string BackupNotice() {
  return "Backup: " + BackupName(UserFileName()) + " and " + BackupName(MailFileName()) +
         " written before the first removal";
}
