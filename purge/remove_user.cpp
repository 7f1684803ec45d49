#include "purge/remove_user.h"

#include <algorithm>
#include <vector>

#include "platform/console.h"
#include "platform/dos_files.h"
#include "purge/backup.h"
#include "purge/list_line.h"
#include "purge/mail_flagging.h"
#include "purge/purge_state.h"
#include "records/shared_data.h"

namespace {

// Each user in a group costs a little over a kilobyte, and each group one
// more sync of email.dat that writes back every page the group changed:
// half of a full user file fits in one group.
int group_size = 16384;

struct PendingRemoval {
  int64_t record = 0;
  UserRecordBuffer listed;
  int32_t days_since_call = 0;
  bool answered = false;  // the sysop answered Y on the user's open screen line
  bool kept = false;      // the BBS changed the record: the user stays
  bool removed = false;   // the slot is free
  int64_t mail_flagged = 0;
};

// Where a group stands, for the undoing after a file error.
enum class Stage { kIdle, kFlagging, kReporting, kFreeing, kRestoring };

struct RemovalGroup {
  std::vector<PendingRemoval> users;  // in record order
  std::vector<FlaggedMail> flagged;   // every flag the group set and has not put back
  Stage stage = Stage::kIdle;
  int64_t report_start = 0;  // length of the report before the group's lines
  bool lines_in_report = false;
  bool backup_made = false;  // by this group, before its first change
};

RemovalGroup Group;
bool mail_file_used = false;  // some group of this run opened email.dat

int32_t UserNumber(const PendingRemoval& user) {
  return static_cast<int32_t>(user.record);
}

bool ChangedSinceListed(const PendingRemoval& user) {
  platform::GetRecord(kUserFileNumber, user.record, Shared.UserRecord.data());
  return !(Shared.UserRecord == user.listed);
}

// Mask B with the user as listed: the batch screen line and the report line.
std::string ListLine(const PendingRemoval& user) {
  return ::ListLine(BatchListMask(), GetField(user.listed, user_record::kHandle),
                    GetField(user.listed, user_record::kSecurityLevel), user.days_since_call);
}

std::string ReportLine(const PendingRemoval& user) {
  return ListLine(user) + "\r\n";
}

void BlankUserRecord(UserRecordBuffer& record) {
  SetField(record, user_record::kSecurityLevel, int16_t{0});
  SetField(record, user_record::kHandle, "");
  SetField(record, user_record::kSecondName, "");
  SetField(record, user_record::kAfterLastCall, int16_t{0});
}

PendingRemoval& UserOfNumber(int32_t number) {
  // Users are in record order, which is user number order.
  return *std::lower_bound(
      Group.users.begin(), Group.users.end(), number,
      [](const PendingRemoval& user, int32_t n) { return UserNumber(user) < n; });
}

// The flags of users whose slot is still active.
std::vector<FlaggedMail> FlagsToPutBack() {
  std::vector<FlaggedMail> back;
  for (const FlaggedMail& mail : Group.flagged) {
    if (!UserOfNumber(mail.user_number).removed) back.push_back(mail);
  }
  return back;
}

void ClearPutBackFlags() {
  std::erase_if(Group.flagged,
                [](const FlaggedMail& mail) { return !UserOfNumber(mail.user_number).removed; });
}

std::string RemovedLines() {
  std::string lines;
  for (const PendingRemoval& user : Group.users) {
    if (user.removed) lines += ReportLine(user);
  }
  return lines;
}

// Puts back the mail flags of users whose slot is still active, to the disk.
void PutBackFlags(bool traced_open) {
  const std::vector<FlaggedMail> back = FlagsToPutBack();
  if (back.empty()) return;
  platform::SetCleanupStep("putting back the deleted flags of " + std::to_string(back.size()) +
                           " mail record(s) of users not removed");
  if (!platform::IsFileOpen(kMailFileNumber)) {
    if (traced_open) {
      OpenMailFile();
    } else {
      // After a failure the trace log keeps the failed open as its last record.
      platform::OpenFile(MailFileName(), platform::FileMode::kRandom,
                         platform::FileAccess::kReadWrite, kMailFileNumber, mail_record::kLength);
    }
  }
  RestoreMailFlags(back);
  platform::SyncFile(kMailFileNumber);
  CloseMailFile();
  ClearPutBackFlags();
}

// The report holds the lines of exactly the users whose slot is free.
void RewriteGroupLines() {
  platform::TruncateFile(kReportFileNumber, Group.report_start);
  platform::WriteText(kReportFileNumber, RemovedLines());
}

// Runs when a file error stops the run inside a group: no user may be left
// half removed, and the report may name no user who was not removed.
std::string UndoHalfDoneRemovals() {
  const Stage stage = Group.stage;
  Group.stage = Stage::kIdle;
  if (stage == Stage::kIdle) return "";
  PutBackFlags(false);
  if (Group.lines_in_report) {
    bool all_removed = true;
    for (const PendingRemoval& user : Group.users) all_removed = all_removed && user.removed;
    if (!all_removed) {
      platform::SetCleanupStep("taking the lines of users not removed out of the report");
      RewriteGroupLines();
    }
  }
  return "";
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
    platform::SetFileErrorCleanup(UndoHalfDoneRemovals);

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

    Group.stage = Stage::kFreeing;
    bool kept_at_last = false;
    for (PendingRemoval& user : Group.users) {
      if (user.kept) continue;
      // Read right before the write, so the window for a call-in is a few
      // microseconds; a user who called in during the mail pass stays.
      if (ChangedSinceListed(user)) {
        user.kept = true;
        kept_at_last = true;
        continue;
      }
      BlankUserRecord(Shared.UserRecord);
      platform::PutRecord(kUserFileNumber, user.record, Shared.UserRecord.data());
      user.removed = true;
    }
    if (kept_at_last) RewriteGroupLines();

    Group.stage = Stage::kRestoring;
    PutBackFlags(true);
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
