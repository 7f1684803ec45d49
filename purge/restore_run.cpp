#include "tarn/purge/restore_run.h"

#include <cstring>
#include <vector>

#include "tarn/general/calendar.h"
#include "tarn/general/configured_file.h"
#include "tarn/general/screen.h"
#include "tarn/general/traced_file.h"
#include "tarn/platform/clock.h"
#include "tarn/platform/console.h"
#include "tarn/platform/dos_files.h"
#include "tarn/platform/dos_names.h"
#include "tarn/platform/program_end.h"
#include "tarn/purge/backup.h"
#include "tarn/purge/file_numbers.h"
#include "tarn/purge/freeing_journal.h"
#include "tarn/purge/half_freed_slots.h"
#include "tarn/purge/list_line.h"
#include "tarn/purge/mail_flag.h"
#include "tarn/purge/mail_flagging.h"
#include "tarn/purge/purge_decision.h"
#include "tarn/purge/record_position.h"
#include "tarn/purge/removal_journal.h"
#include "tarn/purge/remove_user.h"
#include "tarn/purge/restore_state.h"
#include "tarn/purge/run_end.h"
#include "tarn/purge/sysop_answer.h"
#include "tarn/purge/user_file.h"
#include "tarn/purge/user_numbers.h"
#include "tarn/records/coding.h"

namespace tarn {

namespace {

constexpr int kHeaderRow = 11;
constexpr int kListTop = 13;
constexpr int kListBottom = 24;
// The error lines name at most 20 users, in the group's order.
constexpr UserNumberForm kRestoreUsers{.MostNamed = 20};

// What a journaled user's slot holds now.
enum class Slot {
  kAsRemoved,  // exactly what the purge left: to be put back
  kBack,       // the journal's record: put back already, or never freed
  kCutShort,   // what a put-back or a freeing cut short leaves (a failing disk,
               // a kill or a power cut): to be put back
  kTheirs,     // active, with the journal's handle and second name: the user's,
               // written by the BBS since (a call after a put-back): left as it is
  kTaken,      // anything else: the BBS's
};

// What one of the user's journaled mail records holds now.
enum class Mail {
  kFlagged,  // as the purge left it: its flag is to get back its old bytes
  kBack,     // as the purge found it, flag and all
  kChanged,  // the BBS has written it since, reused it or packed it away
};

bool HasTheJournalsNames(const JournaledUser& user, const UserRecordBuffer& now) {
  return GetField(now, user_record::kSecurityLevel) > 0 &&
         GetField(now, user_record::kHandle) == GetField(user.Bytes, user_record::kHandle) &&
         GetField(now, user_record::kSecondName) == GetField(user.Bytes, user_record::kSecondName);
}

Slot SlotNow(const JournaledUser& user, const UserRecordBuffer& now) {
  if (now == user.Bytes) return Slot::kBack;
  const UserRecordBuffer removed = RemovedUserRecord(user.Bytes);
  if (now == removed) return Slot::kAsRemoved;
  // What the restore's own write leaves when it is cut, and what the
  // purge's freeing write does (a restore mends no slot before it begins).
  if (IsCutWrite(user.Record, removed, user.Bytes, now) ||
      IsCutWrite(user.Record, user.Bytes, removed, now)) {
    return Slot::kCutShort;
  }
  // A slot a restore put back (noted so in the journal), or one the sysop
  // put back by hand, that the user has called in with since.
  return HasTheJournalsNames(user, now) ? Slot::kTheirs : Slot::kTaken;
}

Slot ReadSlot(const JournaledUser& user, UserRecordBuffer& now) {
  platform::GetRecord(kPurgeUserFileNumber, user.Record, now.data());
  return SlotNow(user, now);
}

// A user whose slot an earlier restore noted put back (`put_back`) may
// have had that restore's flag write cut: the rerun finishes it.
Mail MailNow(const JournaledMail& mail, const uint8_t* now, bool put_back) {
  if (!SameButFlag(now, mail.Bytes.data())) return Mail::kChanged;
  const int16_t before = MailFlagOf(mail.Bytes.data());
  if (MailFlagOf(now) == before) return Mail::kBack;
  if (IsPurgeFlag(now + kMailFlagOffset, before)) return Mail::kFlagged;
  if (put_back && IsCutRestoreFlag(now + kMailFlagOffset, before)) return Mail::kFlagged;
  return Mail::kChanged;
}

// ---- The journal, before anything changes ----

[[noreturn]] void RefuseJournal(const std::string& why) {
  platform::EndWithFatalMessage("*** Fatal Error - " + why + "; nothing was restored ***");
}

// The length and digest of a file, read whole.
void MeasureFile(const std::string& name, int64_t& length, uint64_t& digest) {
  const int16_t number = platform::LowestFreeFileNumber();
  TracedOpen(name, platform::FileMode::kBinary, TracedAccess::kRead, number, 0,
             platform::LinkRule::kNever);
  constexpr int64_t kBlock = 1 << 20;
  std::vector<uint8_t> block(kBlock);
  JournalDigest d;
  length = 0;
  for (int64_t position = 1;; position += kBlock) {
    const int64_t got = platform::GetBytes(number, position, block.data(), kBlock);
    FeedDigest(d, block.data(), got);
    length += got;
    if (got < kBlock) break;
  }
  digest = DigestValue(d);
  platform::CloseFile(number);
}

// A missing, damaged, retired or mismatched journal stops the run here,
// before the report is emptied or any record is written.
void LoadJournal(RestoreState& restore) {
  const std::string name = JournalFileName();
  if (!platform::DosNameFound(name)) {
    RefuseJournal("No removal journal " + name + ": only a purge with /BACKUP writes one");
  }
  TracedOpen(name, platform::FileMode::kBinary, TracedAccess::kRead, kJournalFileNumber, 0,
             platform::LinkRule::kNever);
  std::vector<uint8_t> bytes(static_cast<size_t>(platform::FileLength(kJournalFileNumber)));
  platform::GetBytes(kJournalFileNumber, 1, bytes.data(), static_cast<int64_t>(bytes.size()));
  platform::CloseFile(kJournalFileNumber);
  restore.Journal = ReadJournal(bytes.data(), static_cast<int64_t>(bytes.size()));
  if (!restore.Journal.Damage.empty()) {
    RefuseJournal(name + " cannot be used: " + restore.Journal.Damage);
  }
  if (restore.Journal.Retired) {
    RefuseJournal(name +
                  " was retired: a later purge without /BACKUP removed users it does not "
                  "hold");
  }
  const struct {
    std::string Name;
    int64_t Length;
    uint64_t Digest;
  } copies[] = {
      {UserBackupFileName(), restore.Journal.Pair.UserLength, restore.Journal.Pair.UserDigest},
      {MailBackupFileName(), restore.Journal.Pair.MailLength, restore.Journal.Pair.MailDigest},
  };
  for (const auto& copy : copies) {
    if (!platform::DosNameFound(copy.Name)) {
      RefuseJournal(name + " does not belong to the backup pair: " + copy.Name + " is missing");
    }
    int64_t length = 0;
    uint64_t digest = 0;
    MeasureFile(copy.Name, length, digest);
    if (length != copy.Length || digest != copy.Digest) {
      RefuseJournal(name + " does not belong to the backup pair: " + copy.Name +
                    " is not the copy made with it");
    }
  }
}

// ---- The screen and the report ----

void WriteColumnHeaders(bool preview) {
  const std::string first = std::string(40, ' ') + "                Days From";
  const std::string handle = "Handle" + std::string(34, ' ');
  platform::MoveCursor(kHeaderRow, 1);
  platform::ConsoleWriteLine(first);
  platform::ConsoleWriteLine(handle + "    Security    Last Call    Restore?");
  if (preview) return;
  platform::WriteLine(kReportFileNumber, first);
  platform::WriteLine(kReportFileNumber, handle + "    Security    Last Call");
}

std::string ListLineOf(const Restoring& r, const std::string& mask) {
  return ListLine(mask, GetField(r.User->Bytes, user_record::kHandle),
                  GetField(r.User->Bytes, user_record::kSecurityLevel), r.DaysSinceCall);
}

void ShowOutcomes(const RestoreState& restore) {
  for (const Restoring& r : restore.Group) {
    if (!r.Answered) platform::ConsoleWrite(ListLineOf(r, BatchListMask()));
    if (r.Taken) platform::ConsoleWrite(r.Answered ? " slot taken" : "  slot taken");
    platform::ConsoleEndLine();
  }
}

// ---- The undoing after a file error ----

// Nothing a restore does needs taking back: a slot put back is a user as
// the purge found them, and mail left flagged is mail a rerun unflags. What
// is left half done is said, so that the sysop runs the restore again.
bool SlotWriteLeftCut(const void* context, const platform::StepOutcome*) {
  const RestoreState& restore = *static_cast<const RestoreState*>(context);
  return restore.Stage != RestoreStage::kIdle && restore.PuttingBack >= 0 &&
         platform::FailedWriteLeftPartBehind();
}

// A slot write cut short: what the slot holds now tells whether the user is
// back, half back, or left as the purge left them.
void ReadBackCutSlot(void* context) {
  RestoreState& restore = *static_cast<RestoreState*>(context);
  Restoring& r = restore.Group[static_cast<size_t>(restore.PuttingBack)];
  platform::SetCleanupStep("reading back user " + std::to_string(r.User->Record) +
                           "'s record, cut short");
  UserRecordBuffer now;
  const Slot slot = ReadSlot(*r.User, now);
  r.Back = slot == Slot::kBack || slot == Slot::kTheirs;
  r.HalfBack = slot == Slot::kCutShort;
}

constexpr platform::CleanupStep kSayWhatIsLeft[] = {
    {"reading back the slot cut short", ReadBackCutSlot, SlotWriteLeftCut}};

// What a group stopped by a file error leaves half done; nothing when the
// slot could not even be read back.
std::string RestoreLeft(const void* context, const platform::StepOutcome* outcomes) {
  const RestoreState& restore = *static_cast<const RestoreState*>(context);
  if (restore.Stage == RestoreStage::kIdle || outcomes[0] == platform::StepOutcome::kFailed) {
    return "";
  }
  std::vector<int64_t> half, flagged;
  for (const Restoring& r : restore.Group) {
    if (r.HalfBack) half.push_back(r.User->Record);
    if (r.Back && !r.MailDone && !r.User->Mail.empty()) flagged.push_back(r.User->Record);
  }
  std::vector<std::string> left;
  if (!half.empty()) left.push_back(UserNumberList(half, kRestoreUsers) + " half put back");
  if (!flagged.empty()) {
    left.push_back(UserNumberList(flagged, kRestoreUsers) +
                   " put back, their mail still flagged as deleted");
  }
  if (left.empty()) return "";
  std::string text = "; left so: ";
  for (size_t i = 0; i < left.size(); ++i) text += (i > 0 ? "; " : "") + left[i];
  return text + " (run /RESTORE again to finish)";
}

// ---- Putting back ----

bool RestoreGroupIsFull(const RestoreState& restore) {
  return static_cast<int>(restore.Group.size()) >= restore.GroupSize;
}

// The mail of the users put back, on the disk. Each record is judged on the
// bytes it has right before its flag is written, and only the flag is
// written. A write that fails stops no other; the run ends with it after.
void UnflagMail(RestoreState& restore) {
  bool any = false;
  for (const Restoring& r : restore.Group) any = any || (r.Back && !r.User->Mail.empty());
  if (!any) return;
  if (!restore.MailFilePresent) {
    for (Restoring& r : restore.Group) {
      if (r.Back) restore.LeftAlone += static_cast<int64_t>(r.User->Mail.size());
      r.MailDone = r.Back;
    }
    return;
  }
  OpenMailFile();
  restore.MailFileUsed = true;
  bool written = false, failed = false;
  uint8_t now[mail_record::kLength];
  for (Restoring& r : restore.Group) {
    if (!r.Back) continue;
    bool done = true;
    for (const JournaledMail& mail : r.User->Mail) {
      platform::GetBytes(kMailFileNumber, RecordPosition(mail.Record, mail_record::kLength), now,
                         sizeof now);
      const Mail state = MailNow(mail, now, r.User->PutBack);
      if (state == Mail::kChanged) {
        ++restore.LeftAlone;
        continue;
      }
      if (state == Mail::kFlagged) {
        if (!platform::TryPutBytes(kMailFileNumber, MailFlagPosition(mail.Record),
                                   mail.Bytes.data() + kMailFlagOffset, kMailFlagLength,
                                   now + kMailFlagOffset)) {
          failed = true;
          done = false;
          continue;
        }
        written = true;
      }
      ++restore.Unflagged;
    }
    r.MailDone = done;
  }
  if (written) platform::SyncFile(kMailFileNumber);
  CloseMailFile();
  if (failed) platform::RaiseFailedWrite();
}

// The group's slots, on the disk. Each slot is read right before it is
// written: one the BBS took meanwhile stays the BBS's.
void PutBackSlots(RestoreState& restore) {
  bool written = false;
  for (size_t i = 0; i < restore.Group.size(); ++i) {
    Restoring& r = restore.Group[i];
    if (r.Taken) continue;
    UserRecordBuffer now;
    const Slot slot = ReadSlot(*r.User, now);
    if (slot == Slot::kTaken) {
      r.Taken = true;
      continue;
    }
    if (slot != Slot::kBack && slot != Slot::kTheirs) {
      // A write that fails half way puts back the bytes it replaced.
      restore.PuttingBack = static_cast<int64_t>(i);
      // Only the span the purge changed: the bytes around it are the BBS's.
      PutChangedBytes(kPurgeUserFileNumber, r.User->Record, now, r.User->Bytes);
      restore.PuttingBack = -1;
      written = true;
    }
    r.Back = true;
  }
  if (written) platform::SyncFile(kPurgeUserFileNumber);
}

// The slots still back once on the disk: a new user the BBS wrote into a
// slot the moment it was put back keeps it, and the old user's mail must
// then stay deleted.
std::vector<int64_t> SlotsStillBack(RestoreState& restore) {
  std::vector<int64_t> put_back;
  for (Restoring& r : restore.Group) {
    if (!r.Back) continue;
    UserRecordBuffer now;
    const Slot slot = ReadSlot(*r.User, now);
    if (slot != Slot::kBack && slot != Slot::kTheirs) {
      r.Back = false;
      r.Taken = true;
    } else {
      put_back.push_back(r.User->Record);
    }
  }
  return put_back;
}

void ReportUsersBack(const RestoreState& restore) {
  std::string lines;
  for (const Restoring& r : restore.Group) {
    if (r.Back) lines += ListLineOf(r, BatchListMask()) + "\r\n";
  }
  platform::WriteText(kReportFileNumber, lines);
}

// Noted, so that a later restore leaves these users to the BBS: it may
// delete their mail again, which a second unflagging would undo.
void NoteUsersFinished(RestoreState& restore) {
  std::vector<int64_t> finished;
  for (const Restoring& r : restore.Group) {
    if (r.Back) finished.push_back(r.User->Record);
  }
  JournalUsersRestored(restore.Writer, finished);
}

}  // namespace

void RestoreGroup(RestoreState& restore) {
  if (restore.Group.empty()) return;
  platform::SetFileErrorCleanup(platform::CleanupPlan{
      .Context = &restore, .Steps = kSayWhatIsLeft, .StepCount = 1, .Account = RestoreLeft});
  // The slots first, on the disk: only then may their mail go live, or a
  // power cut could leave a free slot owning it.
  restore.Stage = RestoreStage::kPuttingBack;
  PutBackSlots(restore);
  // Noted before any letter goes live: a rerun after a stop from here on
  // knows these slots as the users', whatever the BBS writes to them.
  JournalSlotsPutBack(restore.Writer, SlotsStillBack(restore));
  ReportUsersBack(restore);
  restore.Stage = RestoreStage::kUnflagging;
  UnflagMail(restore);
  restore.Stage = RestoreStage::kNoting;
  NoteUsersFinished(restore);
  restore.Stage = RestoreStage::kIdle;
  platform::SetFileErrorCleanup(nullptr);

  for (const Restoring& r : restore.Group) {
    restore.Restored += r.Back;
    restore.Taken += r.Taken;
  }
  ShowOutcomes(restore);
  restore.Group.clear();
}

namespace {

// ---- The preview ----

void PreviewUser(RestoreState& restore, const Restoring& r) {
  platform::ConsoleWrite(ListLineOf(r, BatchListMask()));
  if (r.Taken) {
    platform::ConsoleWrite("  slot taken");
    ++restore.Taken;
  } else {
    ++restore.Restored;
    uint8_t now[mail_record::kLength];
    for (const JournaledMail& mail : r.User->Mail) {
      if (restore.MailFilePresent) {
        platform::GetBytes(kMailFileNumber, RecordPosition(mail.Record, mail_record::kLength), now,
                           sizeof now);
      }
      if (restore.MailFilePresent && MailNow(mail, now, r.User->PutBack) != Mail::kChanged) {
        ++restore.Unflagged;
      } else {
        ++restore.LeftAlone;
      }
    }
  }
  platform::ConsoleEndLine();
}

// ---- The pass over the journal ----

void VisitUser(RestoreState& restore, const JournaledUser& user) {
  if (user.Kept) return;  // never removed
  if (user.Restored) {
    ++restore.RestoredBefore;
    return;
  }
  Restoring r;
  r.User = &user;
  std::string today_form = "MM-DD-YYYY", last_call_form = "YYMMDD";
  r.DaysSinceCall =
      DaysSinceCall(DayNumber(platform::DateText(), today_form),
                    DayNumber(GetField(user.Bytes, user_record::kLastCall), last_call_form));
  UserRecordBuffer now;
  r.Taken = ReadSlot(user, now) == Slot::kTaken;

  if (restore.Settings.ListOnly) {
    PreviewUser(restore, r);
    return;
  }
  if (restore.Settings.Mode == PurgeMode::kBatch || r.Taken) {
    // The line is shown when the user's group is put back, with its outcome.
    restore.Group.push_back(r);
    if (RestoreGroupIsFull(restore)) RestoreGroup(restore);
    return;
  }
  RestoreGroup(restore);  // the slots taken before this one, in screen order
  platform::ConsoleWrite(ListLineOf(r, InteractiveListMask()));
  const std::string answer = WaitForAnswer("restoring", restore.Restored);
  platform::ConsoleWrite(answer);
  if (answer == "Y") {
    r.Answered = true;
    restore.Group.push_back(r);
    RestoreGroup(restore);
  } else {
    ++restore.PassedOver;
    platform::ConsoleEndLine();
  }
}

void ShowSummary(const RestoreState& restore) {
  const bool preview = restore.Settings.ListOnly;
  std::string line = std::string(preview ? "Users to restore: " : "Users restored: ") +
                     std::to_string(restore.Restored) +
                     ", slots taken: " + std::to_string(restore.Taken);
  if (restore.PassedOver > 0) line += ", answered N: " + std::to_string(restore.PassedOver);
  if (restore.RestoredBefore > 0) {
    line += ", restored by an earlier run: " + std::to_string(restore.RestoredBefore);
  }
  line += std::string(preview ? "; mail records to unflag: " : "; mail records unflagged: ") +
          std::to_string(restore.Unflagged) + ", left alone: " + std::to_string(restore.LeftAlone);
  if (preview) line += " (preview: nothing restored)";
  platform::ConsoleWriteLine("");
  platform::ConsoleWriteLine("Journal: " + JournalFileName() + ", of the purge of " +
                             restore.Journal.MadeAt);
  if (restore.Journal.TornTail) {
    platform::ConsoleWriteLine(
        "Journal: its last batch was never sealed (a run stopped while "
        "writing it); only the sealed batches are used");
  }
  platform::ConsoleWriteLine(line);
}

// A freeing journal a stopped purge without /BACKUP left is the mend's, at
// the next purge; until then it is no more readable than the user file.
void NarrowLeftOverFreeingJournal() {
  if (!platform::DosNameFound(FreeingJournalFileName()) ||
      !platform::IsPlainFileOrMissing(FreeingJournalFileName())) {
    return;
  }
  platform::OpenFile(FreeingJournalFileName(), platform::FileMode::kBinary,
                     platform::FileAccess::kRead, kFreeingJournalFileNumber, 0,
                     platform::LinkRule::kNever);
  platform::NarrowPermissions(kFreeingJournalFileNumber,
                              platform::FilePermissions(kPurgeUserFileNumber));
  platform::CloseFile(kFreeingJournalFileNumber);
}

}  // namespace

void RestoreRun(const PurgeSettings& settings, int group_size, const std::string& pair_note) {
  const bool preview = settings.ListOnly;
  // Until the pair is whole, the journal in place may be the older one.
  if (preview && !pair_note.empty()) {
    platform::EndWithFatalMessage("*** Fatal Error - " + JournalFileName() +
                                  " cannot be previewed: the backup pair is half changed over; "
                                  "/RESTORE /BATCH or /INTERACTIVE makes it whole first ***");
  }
  RestoreState restore;
  restore.Settings = settings;
  restore.GroupSize = group_size;
  LoadJournal(restore);
  if (!preview) {
    TracedOpen(ConfiguredFileName(paths_record::kMainDirectory, "tpurg.txt"),
               platform::FileMode::kOutput, TracedAccess::kAny, kReportFileNumber, 0);
  }
  ShowBanner(preview ? 0 : kReportFileNumber);
  ShowStatusLine(preview ? "Previewing the Restore" : "Restoring Users");
  TracedOpen(UserFileName(), platform::FileMode::kRandom,
             preview ? TracedAccess::kRead : TracedAccess::kAny, kPurgeUserFileNumber,
             user_record::kLength);
  if (!preview) {
    // The report names the users: it is never more readable than their file.
    platform::NarrowPermissions(kReportFileNumber, platform::FilePermissions(kPurgeUserFileNumber));
    // As for the purge: stop before the first slot rather than after it.
    if (platform::GrantedAccess(kPurgeUserFileNumber) == platform::FileAccess::kRead) {
      platform::RaiseFileError(platform::FileError::kPermissionDenied,
                               platform::OpenFileName(kPurgeUserFileNumber));
    }
    OpenJournalForRestore(restore.Writer, restore.Journal);
    NarrowLeftOverFreeingJournal();
  }
  restore.MailFilePresent = platform::DosNameFound(MailFileName());
  if (!preview && restore.MailFilePresent) {
    // Nor after the first slot is back with its mail still deleted.
    OpenMailFile();
    const bool read_only = platform::GrantedAccess(kMailFileNumber) == platform::FileAccess::kRead;
    CloseMailFile();
    if (read_only) platform::RaiseFileError(platform::FileError::kPermissionDenied, MailFileName());
  }
  if (preview && restore.MailFilePresent) {
    TracedOpen(MailFileName(), platform::FileMode::kRandom, TracedAccess::kRead, kMailFileNumber,
               mail_record::kLength);
  }
  WriteColumnHeaders(preview);
  platform::SetTextWindow(kListTop, kListBottom);

  for (const JournaledUser& user : restore.Journal.Users) {
    // The users listed before a stop are put back, as their lines promise.
    if (platform::InterruptRequested()) RestoreGroup(restore);
    StopRunIfInterrupted("restoring", restore.Restored);
    VisitUser(restore, user);
  }
  RestoreGroup(restore);
  if (!preview) {
    platform::SyncFile(kPurgeUserFileNumber);
    if (restore.MailFileUsed) {
      OpenMailFile();
      platform::SyncFile(kMailFileNumber);
      CloseMailFile();
    }
    platform::SyncFile(kReportFileNumber);
    platform::SyncDirectoryOf(platform::OpenFileName(kReportFileNumber));
  }
  ShowSummary(restore);
  EndRunNormally();
}

}  // namespace tarn
