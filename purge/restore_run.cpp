#include "purge/restore_run.h"

#include <cstring>
#include <vector>

#include "general/calendar.h"
#include "general/configured_file.h"
#include "general/screen.h"
#include "general/traced_file.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/dos_files.h"
#include "platform/dos_names.h"
#include "platform/program_end.h"
#include "purge/backup.h"
#include "purge/file_numbers.h"
#include "purge/list_line.h"
#include "purge/mail_flagging.h"
#include "purge/purge_decision.h"
#include "purge/removal_journal.h"
#include "purge/remove_user.h"
#include "purge/sysop_answer.h"
#include "purge/user_file.h"
#include "records/coding.h"
#include "records/shared_data.h"

namespace tarn {

namespace {

constexpr int kHeaderRow = 11;
constexpr int kListTop = 13;
constexpr int kListBottom = 24;
constexpr int kFlagOffset = mail_record::kDeleted.Offset;

// What a journaled user's slot holds now.
enum class Slot {
  kAsRemoved,  // exactly what the purge left: to be put back
  kBack,       // the journal's record: put back already, or never freed
  kCutShort,   // each byte the journal's record's or the removed form's: a put-back
               // (or a freeing) cut short by a failing disk, a kill or a power cut
  kTaken,      // anything else: the BBS's
};

// What one of the user's journaled mail records holds now.
enum class Mail {
  kFlagged,  // as the purge left it: its flag is to get back its old bytes
  kBack,     // as the purge found it, flag and all
  kChanged,  // the BBS has written it since, reused it or packed it away
};

bool Present(const std::string& name) {
  return platform::ResolveDosName(name).Status == platform::NameStatus::kFound;
}

UserRecordBuffer RemovedForm(const JournaledUser& user) {
  UserRecordBuffer removed = user.bytes;
  BlankUserRecord(removed);
  return removed;
}

Slot SlotNow(const JournaledUser& user, const UserRecordBuffer& now) {
  if (now == user.bytes) return Slot::kBack;
  const UserRecordBuffer removed = RemovedForm(user);
  if (now == removed) return Slot::kAsRemoved;
  // Each byte the journal's or the removed form's: what a write cut short
  // leaves (the journal's bytes up to a point), and what a kill or a power
  // cut leaves of one whose span crosses a page of the file (either page
  // without the other), the purge's freeing included.
  for (int i = 0; i < user_record::kLength; ++i) {
    if (now.Bytes[i] != user.bytes.Bytes[i] && now.Bytes[i] != removed.Bytes[i]) {
      return Slot::kTaken;
    }
  }
  return Slot::kCutShort;
}

Slot ReadSlot(const JournaledUser& user, UserRecordBuffer& now) {
  platform::GetRecord(kUserFileNumber, user.record, now.data());
  return SlotNow(user, now);
}

bool SameButFlag(const uint8_t* a, const uint8_t* b) {
  return std::memcmp(a, b, kFlagOffset) == 0 &&
         std::memcmp(a + kFlagOffset + 2, b + kFlagOffset + 2,
                     static_cast<size_t>(mail_record::kLength - kFlagOffset - 2)) == 0;
}

Mail MailNow(const JournaledMail& mail, const uint8_t* now) {
  if (!SameButFlag(now, mail.bytes.data())) return Mail::kChanged;
  const uint8_t* flag = now + kFlagOffset;
  const uint8_t* before = mail.bytes.data() + kFlagOffset;
  if (flag[0] == before[0] && flag[1] == before[1]) return Mail::kBack;
  // The purge's flag: 1, or only its first byte when its write was cut.
  if (flag[0] == 1 && (flag[1] == 0 || flag[1] == before[1])) return Mail::kFlagged;
  return Mail::kChanged;
}

int64_t MailPosition(int64_t record) {
  return (record - 1) * mail_record::kLength + 1;
}

std::string UserNumberList(const std::vector<int64_t>& users) {
  std::string text = users.size() == 1 ? "user " : "users ";
  for (size_t i = 0; i < users.size(); ++i) {
    if (i == 20) {
      text += " and " + std::to_string(users.size() - i) + " more";
      break;
    }
    text += (i > 0 ? ", " : "") + std::to_string(users[i]);
  }
  return text;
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
void LoadJournal() {
  const std::string name = JournalFileName();
  if (!Present(name)) {
    RefuseJournal("No removal journal " + name + ": only a purge with /BACKUP writes one");
  }
  TracedOpen(name, platform::FileMode::kBinary, TracedAccess::kRead, kJournalFileNumber, 0,
             platform::LinkRule::kNever);
  std::vector<uint8_t> bytes(static_cast<size_t>(platform::FileLength(kJournalFileNumber)));
  platform::GetBytes(kJournalFileNumber, 1, bytes.data(), static_cast<int64_t>(bytes.size()));
  platform::CloseFile(kJournalFileNumber);
  Shared.Purge.Restore.journal = ReadJournal(bytes.data(), static_cast<int64_t>(bytes.size()));
  if (!Shared.Purge.Restore.journal.damage.empty()) {
    RefuseJournal(name + " cannot be used: " + Shared.Purge.Restore.journal.damage);
  }
  if (Shared.Purge.Restore.journal.retired) {
    RefuseJournal(name +
                  " was retired: a later purge without /BACKUP removed users it does not "
                  "hold");
  }
  const struct {
    std::string name;
    int64_t length;
    uint64_t digest;
  } copies[] = {
      {UserBackupFileName(), Shared.Purge.Restore.journal.pair.user_length,
       Shared.Purge.Restore.journal.pair.user_digest},
      {MailBackupFileName(), Shared.Purge.Restore.journal.pair.mail_length,
       Shared.Purge.Restore.journal.pair.mail_digest},
  };
  for (const auto& copy : copies) {
    if (!Present(copy.name)) {
      RefuseJournal(name + " does not belong to the backup pair: " + copy.name + " is missing");
    }
    int64_t length = 0;
    uint64_t digest = 0;
    MeasureFile(copy.name, length, digest);
    if (length != copy.length || digest != copy.digest) {
      RefuseJournal(name + " does not belong to the backup pair: " + copy.name +
                    " is not the copy made with it");
    }
  }
}

// ---- The screen and the report ----

void WriteColumnHeaders() {
  const std::string first = std::string(40, ' ') + "                Days From";
  const std::string handle = "Handle" + std::string(34, ' ');
  platform::MoveCursor(kHeaderRow, 1);
  platform::ConsoleWriteLine(first);
  platform::ConsoleWriteLine(handle + "    Security    Last Call    Restore?");
  if (Shared.Purge.Settings.ListOnly) return;
  platform::WriteLine(kReportFileNumber, first);
  platform::WriteLine(kReportFileNumber, handle + "    Security    Last Call");
}

std::string ListLineOf(const Restoring& r, const std::string& mask) {
  return ListLine(mask, GetField(r.user->bytes, user_record::kHandle),
                  GetField(r.user->bytes, user_record::kSecurityLevel), r.days_since_call);
}

void ShowOutcomes() {
  for (const Restoring& r : Shared.Purge.Restore.group) {
    if (!r.answered) platform::ConsoleWrite(ListLineOf(r, BatchListMask()));
    if (r.taken) platform::ConsoleWrite(r.answered ? " slot taken" : "  slot taken");
    platform::ConsoleEndLine();
  }
}

void StopIfInterrupted() {
  platform::RedrawIfContinued();
  if (!platform::InterruptRequested()) return;
  platform::CloseFile(kUserFileNumber);
  platform::CloseFile(kReportFileNumber);
  if (platform::CursorColumn() > 1) platform::ConsoleEndLine();
  platform::ConsoleWriteLine("*** Interrupted - run stopped after restoring " +
                             std::to_string(Shared.Purge.Restore.restored) + " user(s) ***");
  platform::EndProgram(platform::kExitFatal);
}

// ---- The undoing after a file error ----

// Nothing a restore does needs taking back: a slot put back is a user as
// the purge found them, and mail left flagged is mail a rerun unflags. What
// is left half done is said, so that the sysop runs the restore again.
void SayWhatIsLeft() {
  const RestoreStage stage = Shared.Purge.Restore.stage;
  Shared.Purge.Restore.stage = RestoreStage::kIdle;
  if (stage == RestoreStage::kIdle) return;
  if (Shared.Purge.Restore.putting_back >= 0 && platform::FailedWriteLeftPartBehind()) {
    Restoring& r =
        Shared.Purge.Restore.group[static_cast<size_t>(Shared.Purge.Restore.putting_back)];
    platform::SetCleanupStep("reading back user " + std::to_string(r.user->record) +
                             "'s record, cut short");
    UserRecordBuffer now;
    const Slot slot = ReadSlot(*r.user, now);
    r.back = slot == Slot::kBack;
    r.half_back = slot == Slot::kCutShort;
  }
  std::vector<int64_t> half, flagged;
  for (const Restoring& r : Shared.Purge.Restore.group) {
    if (r.half_back) half.push_back(r.user->record);
    if (r.back && !r.mail_done && !r.user->mail.empty()) flagged.push_back(r.user->record);
  }
  std::vector<std::string> left;
  if (!half.empty()) left.push_back(UserNumberList(half) + " half put back");
  if (!flagged.empty()) {
    left.push_back(UserNumberList(flagged) + " put back, their mail still flagged as deleted");
  }
  if (left.empty()) return;
  std::string text = "; left so: ";
  for (size_t i = 0; i < left.size(); ++i) text += (i > 0 ? "; " : "") + left[i];
  platform::SetCleanupOutcome(text + " (run /RESTORE again to finish)");
}

// ---- Putting back ----

bool RestoreGroupIsFull() {
  return static_cast<int>(Shared.Purge.Restore.group.size()) >= Shared.Purge.RestoreGroupSize;
}

// The mail of the users put back, on the disk. Each record is judged on the
// bytes it has right before its flag is written, and only the flag is
// written. A write that fails stops no other; the run ends with it after.
void UnflagMail() {
  bool any = false;
  for (const Restoring& r : Shared.Purge.Restore.group)
    any = any || (r.back && !r.user->mail.empty());
  if (!any) return;
  if (!Shared.Purge.Restore.mail_file_present) {
    for (Restoring& r : Shared.Purge.Restore.group) {
      if (r.back) Shared.Purge.Restore.left_alone += static_cast<int64_t>(r.user->mail.size());
      r.mail_done = r.back;
    }
    return;
  }
  OpenMailFile();
  Shared.Purge.Restore.mail_file_used = true;
  bool written = false, failed = false;
  uint8_t now[mail_record::kLength];
  for (Restoring& r : Shared.Purge.Restore.group) {
    if (!r.back) continue;
    bool done = true;
    for (const JournaledMail& mail : r.user->mail) {
      platform::GetBytes(kMailFileNumber, MailPosition(mail.record), now, sizeof now);
      const Mail state = MailNow(mail, now);
      if (state == Mail::kChanged) {
        ++Shared.Purge.Restore.left_alone;
        continue;
      }
      if (state == Mail::kFlagged) {
        if (!platform::TryPutBytes(kMailFileNumber, MailPosition(mail.record) + kFlagOffset,
                                   mail.bytes.data() + kFlagOffset, 2, now + kFlagOffset)) {
          failed = true;
          done = false;
          continue;
        }
        written = true;
      }
      ++Shared.Purge.Restore.unflagged;
    }
    r.mail_done = done;
  }
  if (written) platform::SyncFile(kMailFileNumber);
  CloseMailFile();
  if (failed) platform::RaiseFailedWrite();
}

void RestoreGroup() {
  if (Shared.Purge.Restore.group.empty()) return;
  platform::SetFileErrorCleanup(SayWhatIsLeft);

  // The slots first, on the disk: only then may their mail go live, or a
  // power cut could leave a free slot owning it. Each slot is read right
  // before it is written: one the BBS took meanwhile stays the BBS's.
  Shared.Purge.Restore.stage = RestoreStage::kPuttingBack;
  bool written = false;
  for (size_t i = 0; i < Shared.Purge.Restore.group.size(); ++i) {
    Restoring& r = Shared.Purge.Restore.group[i];
    if (r.taken) continue;
    UserRecordBuffer now;
    const Slot slot = ReadSlot(*r.user, now);
    if (slot == Slot::kTaken) {
      r.taken = true;
      continue;
    }
    if (slot != Slot::kBack) {
      // A write that fails half way puts back the bytes it replaced.
      Shared.Purge.Restore.putting_back = static_cast<int64_t>(i);
      // Only the span the purge changed: the bytes around it are the BBS's.
      PutChangedBytes(kUserFileNumber, r.user->record, now, r.user->bytes);
      Shared.Purge.Restore.putting_back = -1;
      written = true;
    }
    r.back = true;
  }
  if (written) platform::SyncFile(kUserFileNumber);
  // A new user the BBS wrote into a slot the moment it was put back keeps
  // it: the old user's mail must then stay deleted.
  for (Restoring& r : Shared.Purge.Restore.group) {
    if (!r.back) continue;
    UserRecordBuffer now;
    if (ReadSlot(*r.user, now) != Slot::kBack) {
      r.back = false;
      r.taken = true;
    }
  }
  std::string lines;
  for (const Restoring& r : Shared.Purge.Restore.group) {
    if (r.back) lines += ListLineOf(r, BatchListMask()) + "\r\n";
  }
  platform::WriteText(kReportFileNumber, lines);

  Shared.Purge.Restore.stage = RestoreStage::kUnflagging;
  UnflagMail();

  // Noted, so that a later restore leaves these users to the BBS: it may
  // delete their mail again, which a second unflagging would undo.
  Shared.Purge.Restore.stage = RestoreStage::kNoting;
  std::vector<int64_t> finished;
  for (const Restoring& r : Shared.Purge.Restore.group) {
    if (r.back) finished.push_back(r.user->record);
  }
  JournalUsersRestored(finished);
  Shared.Purge.Restore.stage = RestoreStage::kIdle;
  platform::SetFileErrorCleanup(nullptr);

  for (const Restoring& r : Shared.Purge.Restore.group) {
    Shared.Purge.Restore.restored += r.back;
    Shared.Purge.Restore.taken += r.taken;
  }
  ShowOutcomes();
  Shared.Purge.Restore.group.clear();
}

// ---- The preview ----

void PreviewUser(const Restoring& r) {
  platform::ConsoleWrite(ListLineOf(r, BatchListMask()));
  if (r.taken) {
    platform::ConsoleWrite("  slot taken");
    ++Shared.Purge.Restore.taken;
  } else {
    ++Shared.Purge.Restore.restored;
    uint8_t now[mail_record::kLength];
    for (const JournaledMail& mail : r.user->mail) {
      if (Shared.Purge.Restore.mail_file_present) {
        platform::GetBytes(kMailFileNumber, MailPosition(mail.record), now, sizeof now);
      }
      if (Shared.Purge.Restore.mail_file_present && MailNow(mail, now) != Mail::kChanged) {
        ++Shared.Purge.Restore.unflagged;
      } else {
        ++Shared.Purge.Restore.left_alone;
      }
    }
  }
  platform::ConsoleEndLine();
}

// ---- The pass over the journal ----

void VisitUser(const JournaledUser& user) {
  if (user.kept) return;  // never removed
  if (user.restored) {
    ++Shared.Purge.Restore.restored_before;
    return;
  }
  Restoring r;
  r.user = &user;
  std::string today_form = "MM-DD-YYYY", last_call_form = "YYMMDD";
  r.days_since_call =
      DaysSinceCall(DayNumber(platform::DateText(), today_form),
                    DayNumber(GetField(user.bytes, user_record::kLastCall), last_call_form));
  UserRecordBuffer now;
  r.taken = ReadSlot(user, now) == Slot::kTaken;

  if (Shared.Purge.Settings.ListOnly) {
    PreviewUser(r);
    return;
  }
  if (Shared.Purge.Settings.Mode == PurgeMode::kBatch || r.taken) {
    // The line is shown when the user's group is put back, with its outcome.
    Shared.Purge.Restore.group.push_back(r);
    if (RestoreGroupIsFull()) RestoreGroup();
    return;
  }
  RestoreGroup();  // the slots taken before this one, in screen order
  platform::ConsoleWrite(ListLineOf(r, InteractiveListMask()));
  const std::string answer = WaitForAnswer(StopIfInterrupted);
  platform::ConsoleWrite(answer);
  if (answer == "Y") {
    r.answered = true;
    Shared.Purge.Restore.group.push_back(r);
    RestoreGroup();
  } else {
    ++Shared.Purge.Restore.passed_over;
    platform::ConsoleEndLine();
  }
}

void ShowSummary() {
  const bool preview = Shared.Purge.Settings.ListOnly;
  std::string line = std::string(preview ? "Users to restore: " : "Users restored: ") +
                     std::to_string(Shared.Purge.Restore.restored) +
                     ", slots taken: " + std::to_string(Shared.Purge.Restore.taken);
  if (Shared.Purge.Restore.passed_over > 0)
    line += ", answered N: " + std::to_string(Shared.Purge.Restore.passed_over);
  if (Shared.Purge.Restore.restored_before > 0) {
    line += ", restored by an earlier run: " + std::to_string(Shared.Purge.Restore.restored_before);
  }
  line += std::string(preview ? "; mail records to unflag: " : "; mail records unflagged: ") +
          std::to_string(Shared.Purge.Restore.unflagged) +
          ", left alone: " + std::to_string(Shared.Purge.Restore.left_alone);
  if (preview) line += " (preview: nothing restored)";
  platform::ConsoleWriteLine("");
  platform::ConsoleWriteLine("Journal: " + JournalFileName() + ", of the purge of " +
                             Shared.Purge.Restore.journal.made_at);
  platform::ConsoleWriteLine(line);
}

}  // namespace

void RestoreRun(const std::string& pair_note) {
  const bool preview = Shared.Purge.Settings.ListOnly;
  // Until the pair is whole, the journal in place may be the older one.
  if (preview && !pair_note.empty()) {
    platform::EndWithFatalMessage("*** Fatal Error - " + JournalFileName() +
                                  " cannot be previewed: the backup pair is half changed over; "
                                  "/RESTORE /BATCH or /INTERACTIVE makes it whole first ***");
  }
  LoadJournal();
  if (!preview) {
    TracedOpen(ConfiguredFileName(paths_record::kMainDirectory, "tpurg.txt"),
               platform::FileMode::kOutput, TracedAccess::kAny, kReportFileNumber, 0);
  }
  ShowBanner(preview ? 0 : kReportFileNumber);
  ShowStatusLine(preview ? "Previewing the Restore" : "Restoring Users");
  TracedOpen(UserFileName(), platform::FileMode::kRandom,
             preview ? TracedAccess::kRead : TracedAccess::kAny, kUserFileNumber,
             user_record::kLength);
  if (!preview) {
    // The report names the users: it is never more readable than their file.
    platform::NarrowPermissions(kReportFileNumber, platform::FilePermissions(kUserFileNumber));
    // As for the purge: stop before the first slot rather than after it.
    if (platform::GrantedAccess(kUserFileNumber) == platform::FileAccess::kRead) {
      platform::RaiseFileError(platform::FileError::kPermissionDenied,
                               platform::OpenFileName(kUserFileNumber));
    }
    OpenJournalForRestore(Shared.Purge.Restore.journal);
  }
  Shared.Purge.Restore.mail_file_present = Present(MailFileName());
  if (!preview && Shared.Purge.Restore.mail_file_present) {
    // Nor after the first slot is back with its mail still deleted.
    OpenMailFile();
    const bool read_only = platform::GrantedAccess(kMailFileNumber) == platform::FileAccess::kRead;
    CloseMailFile();
    if (read_only) platform::RaiseFileError(platform::FileError::kPermissionDenied, MailFileName());
  }
  if (preview && Shared.Purge.Restore.mail_file_present) {
    TracedOpen(MailFileName(), platform::FileMode::kRandom, TracedAccess::kRead, kMailFileNumber,
               mail_record::kLength);
  }
  WriteColumnHeaders();
  platform::SetTextWindow(kListTop, kListBottom);

  for (const JournaledUser& user : Shared.Purge.Restore.journal.users) {
    // The users listed before a stop are put back, as their lines promise.
    if (platform::InterruptRequested()) RestoreGroup();
    StopIfInterrupted();
    VisitUser(user);
  }
  RestoreGroup();
  if (!preview) {
    platform::SyncFile(kUserFileNumber);
    if (Shared.Purge.Restore.mail_file_used) {
      OpenMailFile();
      platform::SyncFile(kMailFileNumber);
      CloseMailFile();
    }
    platform::SyncFile(kReportFileNumber);
    platform::SyncDirectoryOf(platform::OpenFileName(kReportFileNumber));
  }
  ShowSummary();
  platform::CloseFile(kMailFileNumber);
  platform::CloseFile(kJournalFileNumber);
  platform::CloseFile(kUserFileNumber);
  platform::CloseFile(kReportFileNumber);
  ResetTextWindow();
  TraceLog(Shared.TraceLogName, TraceLogAction::kClose);
  platform::EndProgram(platform::kExitNormal);
}

}  // namespace tarn
