#include "tarn/purge/backup.h"

#include <vector>

#include "tarn/general/traced_file.h"
#include "tarn/platform/dos_files.h"
#include "tarn/platform/dos_names.h"
#include "tarn/purge/mail_flagging.h"
#include "tarn/purge/removal_journal.h"
#include "tarn/purge/user_file.h"
#include "tarn/records/shared_data.h"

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

void SetNames(BackupPairNames& names) {
  names.UserFile = UserFileName();
  names.MailFile = MailFileName();
  names.UserBackup = BackupName(names.UserFile);
  names.MailBackup = BackupName(names.MailFile);
  names.UserNew = names.UserBackup + ".new";
  names.MailNew = names.MailBackup + ".new";
  names.UserOld = names.UserBackup + ".old";
  names.Journal = JournalFileName();
  names.JournalNew = NewJournalFileName();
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
bool JournalWaits(const BackupPairNames& names) {
  return Present(names.JournalNew) && Missing(names.MailNew) && Missing(names.UserNew) &&
         Present(names.UserBackup) && Present(names.MailBackup);
}

void CarryOnChangeOver(const BackupPairNames& names) {
  if (Present(names.UserOld) && Present(names.UserNew)) {
    platform::SetCleanupStep("putting " + names.UserBackup + " in place");
    platform::RenameFile(names.UserNew, names.UserBackup);
  }
  if (Present(names.MailNew) && Missing(names.UserNew) && Present(names.UserBackup)) {
    platform::SetCleanupStep("putting " + names.MailBackup + " in place");
    platform::RenameFile(names.MailNew, names.MailBackup);
  }
  if (JournalWaits(names)) {
    platform::SetCleanupStep("putting " + names.Journal + " in place");
    platform::RenameFile(names.JournalNew, names.Journal);
  }
  if (Present(names.UserOld) && Missing(names.MailNew) && Missing(names.JournalNew)) {
    platform::SetCleanupStep("removing the older backup copy");
    platform::DeleteFileIfPresent(names.UserOld);
  }
  for (const std::string& name : {names.UserBackup, names.MailBackup}) {
    if (Present(name)) platform::SyncDirectoryOf(name);
  }
}

bool HalfChangedOver(const BackupPairNames& names) {
  return Present(names.UserOld) ||
         (Present(names.MailNew) && Missing(names.UserNew) && Present(names.UserBackup)) ||
         JournalWaits(names);
}

// Which file holds which moment of a pair that could not be made whole,
// for the end of the error line; "" when the pair is whole after all.
std::string WhichHoldsWhat(const BackupPairNames& names) {
  if (!HalfChangedOver(names)) return "";
  const std::string newer_user = Present(names.UserNew) ? names.UserNew : names.UserBackup;
  const std::string newer_mail = Present(names.MailNew) ? names.MailNew : names.MailBackup;
  std::vector<std::string> older;
  if (Present(names.UserOld)) older.push_back(names.UserOld);
  if (Present(names.MailNew) && Present(names.MailBackup)) older.push_back(names.MailBackup);
  const bool journal_new = Present(names.JournalNew);
  if (journal_new && Present(names.Journal)) older.push_back(names.Journal);
  std::string text = "; the backup pair is half changed over: " + newer_user +
                     (journal_new ? ", " : " and ") + newer_mail +
                     (journal_new ? " and " + names.JournalNew : "") + " hold the newer copies";
  for (size_t i = 0; i < older.size(); ++i) {
    text += (i == 0 ? ", " : i + 1 == older.size() ? " and " : ", ") + older[i];
  }
  if (!older.empty()) text += older.size() == 1 ? " the older copy" : " the older";
  return text;
}

void RemoveCopies(const BackupPairNames& names) {
  platform::SetCleanupStep("removing the unfinished backup copies");
  // The last made first: with userfile.bak.new gone and email.bak.new left,
  // the pair would look half changed over.
  platform::DeleteFileIfPresent(names.JournalNew);
  platform::DeleteFileIfPresent(names.MailNew);
  platform::DeleteFileIfPresent(names.UserNew);
}

// Runs when a file error stops the run while the pair is made. Until both
// copies are on the disk the older pair stays and the copies go; after
// that, the new pair takes over.
void UndoBackup(void* context) {
  BackupPair& pair = *static_cast<BackupPair*>(context);
  const BackupPairNames& names = pair.Names;
  const BackupStep at = pair.At;
  pair.At = BackupStep::kNone;
  for (int16_t n = 1; n <= platform::kMaxFileNumber; ++n) {
    const std::string name = platform::OpenFileName(n);
    if (name == names.UserBackup || name == names.MailBackup || name == names.Journal) {
      platform::CloseFile(n);
    }
  }
  // With the older userfile.bak not yet aside, the change-over has not begun.
  if (at == BackupStep::kCopying || (!Present(names.UserOld) && Present(names.UserNew))) {
    RemoveCopies(names);
    return;
  }
  CarryOnChangeOver(names);
  pair.Left = WhichHoldsWhat(names);
}

// After a pair the carrying on could not make whole: which file holds what.
void SayWhichHoldsWhat(void* context) {
  BackupPair& pair = *static_cast<BackupPair*>(context);
  pair.Left = WhichHoldsWhat(pair.Names);
}

// What the one step of the clean-up left, when it came to its end.
std::string LeftOfPair(const void* context, const platform::StepOutcome* outcomes) {
  return outcomes[0] == platform::StepOutcome::kDone ? static_cast<const BackupPair*>(context)->Left
                                                     : "";
}

constexpr platform::CleanupStep kUndoBackup[] = {{"undoing the change", UndoBackup}};
constexpr platform::CleanupStep kSayWhichHoldsWhat[] = {{"undoing the change", SayWhichHoldsWhat}};

platform::CleanupPlan PairCleanup(BackupPair& pair, const platform::CleanupStep* step) {
  pair.Left.clear();
  return {.Context = &pair, .Steps = step, .StepCount = 1, .Account = LeftOfPair};
}

// What one copy holds, for the journal that names the pair.
struct CopyMade {
  int64_t Length = 0;
  uint64_t Digest = 0;
  uint32_t Permissions = 0;
};

// Copies `from` to the new file `to`, whose errors name `shown`, and syncs
// it. The copy is never more readable than what it copies.
CopyMade CopyToNewFile(const std::string& from, const std::string& to, const std::string& shown) {
  const int16_t source = platform::LowestFreeFileNumber();
  TracedOpen(from, platform::FileMode::kBinary, TracedAccess::kRead, source, 0);
  const int16_t copy = platform::LowestFreeFileNumber();
  CopyMade made;
  made.Permissions = platform::FilePermissions(source);
  platform::CreateNewFile(to, copy, shown, made.Permissions);
  std::vector<uint8_t> block(kCopyBlock);
  JournalDigest digest;
  for (int64_t position = 1;; position += kCopyBlock) {
    const int64_t got = platform::GetBytes(source, position, block.data(), kCopyBlock);
    if (got > 0) {
      platform::PutBytes(copy, position, block.data(), got);
      FeedDigest(digest, block.data(), got);
      made.Length += got;
    }
    if (got < kCopyBlock) break;
  }
  made.Digest = DigestValue(digest);
  platform::SyncFile(copy);
  platform::CloseFile(copy);
  platform::CloseFile(source);
  return made;
}

void MakePair(BackupPair& pair, JournalWriter& journal) {
  const BackupPairNames& names = pair.Names;
  SetNames(pair.Names);
  platform::SetFileErrorCleanup(PairCleanup(pair, kUndoBackup));
  pair.At = BackupStep::kCopying;
  // Left by a run that was stopped while it made its copies.
  platform::SetCleanupStep("removing the unfinished backup copies");
  platform::DeleteFileIfPresent(names.JournalNew);
  platform::DeleteFileIfPresent(names.MailNew);
  platform::DeleteFileIfPresent(names.UserNew);

  const CopyMade user = CopyToNewFile(names.UserFile, names.UserNew, names.UserBackup);
  const CopyMade mail = CopyToNewFile(names.MailFile, names.MailNew, names.MailBackup);
  // The journal holds records of both files: no more readable than either.
  CreateNewJournal({user.Length, user.Digest, mail.Length, mail.Digest},
                   user.Permissions & mail.Permissions);

  // The change-over: the older userfile.bak steps aside until email.bak and
  // the journal are in place too. The journal lies beside userfile.bak, so
  // one directory sync serves both.
  pair.At = BackupStep::kCopiesMade;
  if (Present(names.UserBackup)) platform::RenameFile(names.UserBackup, names.UserOld);
  platform::RenameFile(names.UserNew, names.UserBackup);
  platform::RenameFile(names.MailNew, names.MailBackup);
  platform::RenameFile(names.JournalNew, names.Journal);
  platform::DeleteFileIfPresent(names.UserOld);
  platform::SyncDirectoryOf(names.UserBackup);
  platform::SyncDirectoryOf(names.MailBackup);
  pair.At = BackupStep::kNone;
  platform::SetFileErrorCleanup(nullptr);
  OpenJournalForRun(journal);
}

}  // namespace

std::string MendBackupPair(BackupPair& pair, bool list_only) {
  const BackupPairNames& names = pair.Names;
  SetNames(pair.Names);
  if (!HalfChangedOver(names)) return "";
  if (list_only) {
    return "Backup: " + names.UserBackup + " and " + names.MailBackup +
           " are half changed over (a run was stopped while it made them); the next run that "
           "may change files makes them whole";
  }
  platform::SetFileErrorCleanup(PairCleanup(pair, kSayWhichHoldsWhat));
  CarryOnChangeOver(names);
  platform::SetFileErrorCleanup(nullptr);
  return "";
}

bool BackUpBeforeFirstChange(PurgeRun& run) {
  // Without /BACKUP, the journal of an earlier run no longer tells what a
  // restore may put back: slots this run frees could be taken for its own.
  if (!run.Settings.BackUp) RetireJournal(run.JournalRetiredThisRun);
  if (!run.Settings.BackUp || run.Backup.Made) return false;
  MakePair(run.Backup, run.Journal);
  run.Backup.Made = true;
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
