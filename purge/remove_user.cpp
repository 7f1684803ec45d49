#include "purge/remove_user.h"

#include <algorithm>
#include <vector>

#include "platform/console.h"
#include "platform/dos_files.h"
#include "purge/backup.h"
#include "purge/list_line.h"
#include "purge/mail_flagging.h"
#include "purge/purge_state.h"
#include "purge/removal_journal.h"
#include "records/shared_data.h"

namespace tarn {

namespace {

// Each user in a group costs a little over a kilobyte, and each group one
// more sync of email.dat that writes back every page the group changed:
// half of a full user file fits in one group.
int group_size = 16384;

struct PendingRemoval {
  int64_t record = 0;
  UserRecordBuffer listed;
  int32_t days_since_call = 0;
  bool answered = false;   // the sysop answered Y on the user's open screen line
  bool kept = false;       // the BBS changed the record: the user stays
  bool removed = false;    // the slot is free
  bool in_report = false;  // the group's report lines name the user
  // A write of the slot failed half way and what went out of it could not
  // be put back: the record is partly blanked.
  bool half_removed = false;
  int64_t mail_flagged = 0;
};

// Where a group stands, for the undoing after a file error.
enum class Stage { kIdle, kFlagging, kReporting, kFreeing, kRestoring, kPassingMail };

struct RemovalGroup {
  std::vector<PendingRemoval> users;      // in record order
  std::vector<FlaggedMail> flagged;       // every flag the group set and has not put back
  std::vector<FlaggedMail> putting_back;  // flags of users who stay, being put back
  Stage stage = Stage::kIdle;
  int64_t report_start = 0;  // length of the report before the group's lines
  bool lines_in_report = false;
  bool report_cut = false;   // cut back to report_start, the removed users' lines not yet written
  bool backup_made = false;  // by this group, before its first change
  int64_t freeing = -1;      // the user whose slot is being written
};

RemovalGroup Group;
bool mail_file_used = false;  // some group of this run opened email.dat
// Every slot this run freed, in record order: the pass over the mail file
// after each group looks for live mail of all of them.
std::vector<int32_t> freed_users;
FreedSlotPass last_pass;

int32_t UserNumber(const PendingRemoval& user) {
  return static_cast<int32_t>(user.record);
}

bool ChangedSinceListed(const PendingRemoval& user) {
  platform::GetRecord(kUserFileNumber, user.record, Shared.UserRecord.data());
  return !(Shared.UserRecord == user.listed);
}

// Mask B with the user as listed: the batch screen line and the report line.
std::string ListLine(const PendingRemoval& user) {
  return ::tarn::ListLine(BatchListMask(), GetField(user.listed, user_record::kHandle),
                          GetField(user.listed, user_record::kSecurityLevel), user.days_since_call);
}

std::string ReportLine(const PendingRemoval& user) {
  return ListLine(user) + "\r\n";
}

PendingRemoval& UserOfNumber(int32_t number) {
  // Users are in record order, which is user number order.
  return *std::lower_bound(
      Group.users.begin(), Group.users.end(), number,
      [](const PendingRemoval& user, int32_t n) { return UserNumber(user) < n; });
}

// A user whose slot is still active and whole gets the mail back.
bool Stays(const FlaggedMail& mail) {
  const PendingRemoval& user = UserOfNumber(mail.user_number);
  return !user.removed && !user.half_removed;
}

std::string RemovedLines() {
  std::string lines;
  for (const PendingRemoval& user : Group.users) {
    if (user.removed) lines += ReportLine(user);
  }
  return lines;
}

// After a failure the trace log keeps the failed open as its last record.
void OpenMailFileFor(bool traced_open) {
  if (platform::IsFileOpen(kMailFileNumber)) return;
  if (traced_open) {
    OpenMailFile();
  } else {
    platform::OpenFile(MailFileName(), platform::FileMode::kRandom,
                       platform::FileAccess::kReadWrite, kMailFileNumber, mail_record::kLength);
  }
}

// Puts back the mail flags of users whose slot is still active, to the disk.
void PutBackFlags(bool traced_open) {
  for (const FlaggedMail& mail : Group.flagged) {
    if (Stays(mail)) Group.putting_back.push_back(mail);
  }
  std::erase_if(Group.flagged, Stays);
  if (Group.putting_back.empty()) return;
  platform::SetCleanupStep("putting back the deleted flags of " +
                           std::to_string(Group.putting_back.size()) +
                           " mail record(s) of users not removed");
  OpenMailFileFor(traced_open);
  RestoreMailFlags(Group.putting_back);
  platform::SyncFile(kMailFileNumber);
  CloseMailFile();
  Group.putting_back.clear();
}

bool SlotIsFree(int32_t user) {
  UserRecordBuffer now;
  platform::GetRecord(kUserFileNumber, user, now.data());
  return GetField(now, user_record::kSecurityLevel) <= 0;
}

// The BBS may have delivered mail to a user it saw active between the flag
// pass and the freeing of the slot: flagged now, and on the disk, so that no
// free slot owns live mail when the run ends, however it ends.
void PassOverMailOfFreedSlots(bool traced_open) {
  if (freed_users.empty()) return;
  last_pass = FreedSlotPass{};
  platform::SetCleanupStep("looking through email.dat for live mail of the freed slots");
  OpenMailFileFor(traced_open);
  FlagMailOfFreedSlots(freed_users, SlotIsFree, last_pass);
  if (last_pass.flagged > 0) platform::SyncFile(kMailFileNumber);
  CloseMailFile();
  Purge.MailFlagged += last_pass.flagged;
}

// The report holds the lines of exactly the users whose slot is free.
void RewriteGroupLines() {
  platform::TruncateFile(kReportFileNumber, Group.report_start);
  Group.report_cut = true;
  platform::WriteText(kReportFileNumber, RemovedLines());
  Group.report_cut = false;
  for (PendingRemoval& user : Group.users) user.in_report = user.removed;
}

void MendReport() {
  if (!Group.lines_in_report) return;
  for (const PendingRemoval& user : Group.users) {
    if (!user.removed) {
      platform::SetCleanupStep("taking the lines of users not removed out of the report");
      RewriteGroupLines();
      return;
    }
  }
}

// "user 5", "users 3, 5, 7-9": user numbers are record numbers, which the
// sysop can look up; a handle could hold anything.
std::string UserNumbers(std::vector<int32_t> users) {
  constexpr size_t kMostRanges = 40;
  std::sort(users.begin(), users.end());
  users.erase(std::unique(users.begin(), users.end()), users.end());
  std::string text = users.size() == 1 ? "user " : "users ";
  size_t ranges = 0, shown = 0;
  for (size_t i = 0; i < users.size();) {
    size_t last = i;
    while (last + 1 < users.size() && users[last + 1] == users[last] + 1) ++last;
    if (ranges == kMostRanges) {
      text += " and " + std::to_string(users.size() - shown) + " more";
      break;
    }
    text += (ranges > 0 ? ", " : "") + std::to_string(users[i]);
    if (last > i) text += "-" + std::to_string(users[last]);
    ++ranges;
    shown += last - i + 1;
    i = last + 1;
  }
  return text;
}

// The undoing after a file error inside a group, step by step, in the
// safest order: what a slot write cut in two left, the mail of users who
// stay, then live mail of the freed slots, then the report. A step that
// fails too is noted by the file layer, which enters the undoing again, and
// it goes on with the next step.
enum UndoStep { kLookAtCutSlot, kPutBackFlags, kPassOverMail, kMendReport, kUndoSteps };

struct Undoing {
  bool begun = false;
  Stage stage = Stage::kIdle;  // where the group stood at the first failure
  int next = kLookAtCutSlot;
  bool failed[kUndoSteps] = {};
  bool slot_left_cut = false;  // the failed slot write left part of itself behind
};

Undoing Undo;

// A slot write that failed half way and could not be put back: the record
// is read to see what it holds. As listed, the user stays; in the removed
// form (all the fields a removal changes lie in the part that went out),
// the user is removed; anything else, or a failed read, is half removed.
void LookAtCutSlot() {
  if (!Undo.slot_left_cut) return;
  PendingRemoval& user = Group.users[static_cast<size_t>(Group.freeing)];
  user.half_removed = true;
  platform::SetCleanupStep("reading back user " + std::to_string(UserNumber(user)) +
                           "'s record, cut short");
  UserRecordBuffer now;
  platform::GetRecord(kUserFileNumber, user.record, now.data());
  UserRecordBuffer removed = user.listed;
  BlankUserRecord(removed);
  if (now == user.listed || now == removed) user.half_removed = false;
  if (now == removed) {
    user.removed = true;
    freed_users.push_back(UserNumber(user));
  }
}

// What the undoing could not mend, said exactly: "" when all is mended.
std::string WhatIsLeft() {
  std::vector<std::string> left;
  std::vector<int32_t> half, removed, not_removed;
  for (const PendingRemoval& user : Group.users) {
    if (user.half_removed) half.push_back(UserNumber(user));
    if (user.removed) removed.push_back(UserNumber(user));
    if (user.in_report && !user.removed) not_removed.push_back(UserNumber(user));
  }
  if (!half.empty()) {
    left.push_back(
        UserNumbers(half) +
        " half removed: the record is partly blanked, the mail stays flagged as deleted");
  }
  if (Undo.failed[kPutBackFlags]) {
    std::vector<int32_t> flagged_users, put_back_users;
    int64_t records = 0;
    for (const FlaggedMail& mail : Group.putting_back) {
      put_back_users.push_back(mail.user_number);
      if (!mail.settled) {
        flagged_users.push_back(mail.user_number);
        ++records;
      }
    }
    if (records > 0) {
      left.push_back(UserNumbers(flagged_users) + " not removed, but " + std::to_string(records) +
                     " of their mail record(s) stay flagged as deleted");
    } else if (!put_back_users.empty()) {
      left.push_back("the deleted flags put back for " + UserNumbers(put_back_users) +
                     " may not be on the disk");
    }
  }
  if (Undo.failed[kPassOverMail]) {
    if (!last_pass.not_flagged.empty()) {
      left.push_back("the freed slots of " + UserNumbers(last_pass.not_flagged) + " own " +
                     std::to_string(last_pass.not_flagged.size()) +
                     " live mail record(s) whose deleted flag could not be set");
    }
    if (!last_pass.finished) {
      left.push_back("email.dat was looked through up to record " +
                     std::to_string(last_pass.checked) + " only: the freed slots of " +
                     UserNumbers(freed_users) + " may own live mail delivered during the run");
    } else if (last_pass.not_flagged.empty() && last_pass.flagged > 0) {
      left.push_back(
          "the deleted flags set on live mail of the freed slots may not be on the disk");
    }
  }
  if (Undo.failed[kMendReport]) {
    if (Group.report_cut) {
      if (!removed.empty()) {
        left.push_back("tpurg.txt lacks the lines of removed " + UserNumbers(removed));
      }
    } else {
      left.push_back("tpurg.txt still names " + UserNumbers(not_removed) + ", not removed");
    }
  }
  std::string text;
  for (const std::string& part : left) text += (text.empty() ? "; left so: " : "; ") + part;
  return text;
}

// Runs when a file error stops the run inside a group: no user may be left
// half removed, no free slot may own live mail, and the report may name no
// user who was not removed.
void UndoHalfDoneRemovals() {
  if (!Undo.begun) {
    Undo.begun = true;
    Undo.stage = Group.stage;
    Group.stage = Stage::kIdle;
    Undo.slot_left_cut = Group.freeing >= 0 && platform::FailedWriteLeftPartBehind();
  } else {
    Undo.failed[Undo.next - 1] = true;  // entered again: the step begun last failed
  }
  if (Undo.stage == Stage::kIdle) return;
  while (Undo.next < kUndoSteps) {
    switch (Undo.next++) {
      case kLookAtCutSlot:
        LookAtCutSlot();
        break;
      case kPutBackFlags:
        PutBackFlags(false);
        break;
      case kPassOverMail:
        PassOverMailOfFreedSlots(false);
        break;
      case kMendReport:
        MendReport();
        break;
    }
  }
  platform::SetCleanupOutcome(WhatIsLeft());
}

void ShowOutcomes() {
  for (const PendingRemoval& user : Group.users) {
    if (!user.answered) platform::ConsoleWrite(ListLine(user));
    if (user.kept) platform::ConsoleWrite(user.answered ? " kept" : "  changed, kept");
    platform::ConsoleEndLine();
    if (Group.backup_made && user.removed) {
      platform::ConsoleWriteLine(BackupNotice());
      Group.backup_made = false;
    }
  }
}

}  // namespace

void BlankUserRecord(UserRecordBuffer& record) {
  SetField(record, user_record::kSecurityLevel, int16_t{0});
  SetField(record, user_record::kHandle, "");
  SetField(record, user_record::kSecondName, "");
  SetField(record, user_record::kAfterLastCall, int16_t{0});
}

void SetRemovalGroupSizeForTesting(int users) {
  group_size = users < 1 ? 1 : users;
}

void RemoveUser(bool answered) {
  PendingRemoval user;
  user.record = Purge.RecordNumber;
  user.listed = Purge.ListedRecord;
  user.days_since_call = Purge.DaysSinceCall;
  user.answered = answered;
  // Room for a whole group at once: no copy of a full one while it grows.
  if (Group.users.empty()) Group.users.reserve(static_cast<size_t>(group_size));
  Group.users.push_back(std::move(user));
}

bool RemovalGroupIsFull() {
  return static_cast<int>(Group.users.size()) >= group_size;
}

void RemoveGroup() {
  if (Group.users.empty()) return;
  // The stale record guard: a user who called in since being listed stays.
  std::vector<int32_t> user_numbers;
  for (PendingRemoval& user : Group.users) {
    user.kept = ChangedSinceListed(user);
    if (!user.kept) user_numbers.push_back(UserNumber(user));
  }
  if (!user_numbers.empty()) {
    Group.backup_made = BackUpBeforeFirstChange();
    // A user file the host lets us only read would stop the run after the
    // mail was flagged, leaving live users without mail: stop before instead.
    if (platform::GrantedAccess(kUserFileNumber) == platform::FileAccess::kRead) {
      platform::RaiseFileError(platform::FileError::kPermissionDenied,
                               platform::OpenFileName(kUserFileNumber));
    }
    platform::SetFileErrorCleanup(UndoHalfDoneRemovals, platform::CleanupAfterFailure::kNextStep);

    // First the mail of the whole group, on the disk: only then may a slot
    // be freed, or a power cut could leave a free slot that owns live mail,
    // and the next user given that slot would read the old user's mail.
    Group.stage = Stage::kFlagging;
    std::sort(user_numbers.begin(), user_numbers.end());
    OpenMailFile();
    mail_file_used = true;
    FlagGroupMail(user_numbers, Group.flagged);
    for (const FlaggedMail& mail : Group.flagged) ++UserOfNumber(mail.user_number).mail_flagged;
    if (!Group.flagged.empty()) platform::SyncFile(kMailFileNumber);
    CloseMailFile();

    // The report lines go before the slots, so the report names every
    // removed user; a user kept at the last moment has their line taken out.
    Group.stage = Stage::kReporting;
    Group.report_start = platform::FileLength(kReportFileNumber);
    std::string lines;
    for (const PendingRemoval& user : Group.users) {
      if (!user.kept) lines += ReportLine(user);
    }
    platform::WriteText(kReportFileNumber, lines);
    Group.lines_in_report = true;
    for (PendingRemoval& user : Group.users) user.in_report = !user.kept;

    // A /BACKUP run's journal holds each record as it is now, on the disk,
    // before its slot is freed: a restore can put back exactly that.
    std::vector<UserToBeFreed> to_free;
    for (const PendingRemoval& user : Group.users) {
      if (!user.kept) to_free.push_back({user.record, &user.listed});
    }
    JournalUsersToBeFreed(to_free);

    Group.stage = Stage::kFreeing;
    std::vector<int64_t> kept_at_last;
    for (size_t i = 0; i < Group.users.size(); ++i) {
      PendingRemoval& user = Group.users[i];
      if (user.kept) continue;
      // Read right before the write, so the window for a call-in is a few
      // microseconds; a user who called in during the mail pass stays.
      if (ChangedSinceListed(user)) {
        user.kept = true;
        kept_at_last.push_back(user.record);
        continue;
      }
      BlankUserRecord(Shared.UserRecord);
      // A write that fails half way puts back the listed bytes it replaced.
      Group.freeing = static_cast<int64_t>(i);
      platform::PutRecord(kUserFileNumber, user.record, Shared.UserRecord.data(),
                          user.listed.data());
      Group.freeing = -1;
      user.removed = true;
      freed_users.push_back(UserNumber(user));
    }
    if (!kept_at_last.empty()) {
      RewriteGroupLines();
      JournalUsersNotFreed(kept_at_last);
    }

    Group.stage = Stage::kRestoring;
    PutBackFlags(true);
    // Also what makes a stop by Ctrl-C or SIGTERM, which comes between two
    // groups, leave no free slot owning live mail.
    Group.stage = Stage::kPassingMail;
    PassOverMailOfFreedSlots(true);
    Group.stage = Stage::kIdle;
    platform::SetFileErrorCleanup(nullptr);
  }

  for (const PendingRemoval& user : Group.users) {
    if (user.removed) {
      ++Purge.UsersRemoved;
      Purge.MailFlagged += user.mail_flagged;
    } else {
      ++Purge.UsersKept;
    }
  }
  ShowOutcomes();
  Group = RemovalGroup{};
}

void FinishRemovals() {
  RemoveGroup();
  platform::SyncFile(kUserFileNumber);
  // Every group synced its own writes to email.dat already; the sync here
  // costs next to nothing and keeps the order whatever a group left. A run
  // that removed nobody never opened the file and leaves it alone.
  if (mail_file_used) {
    OpenMailFile();
    platform::SyncFile(kMailFileNumber);
    CloseMailFile();
  }
  platform::SyncFile(kReportFileNumber);
  platform::SyncDirectoryOf(platform::OpenFileName(kReportFileNumber));
}

}  // namespace tarn
