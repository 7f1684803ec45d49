#include "tarn/purge/remove_user.h"

#include <algorithm>
#include <vector>

#include "tarn/platform/console.h"
#include "tarn/platform/dos_files.h"
#include "tarn/purge/backup.h"
#include "tarn/purge/file_numbers.h"
#include "tarn/purge/freeing_journal.h"
#include "tarn/purge/list_line.h"
#include "tarn/purge/mail_flagging.h"
#include "tarn/purge/record_digest.h"
#include "tarn/purge/record_position.h"
#include "tarn/purge/removal_journal.h"
#include "tarn/purge/user_file.h"
#include "tarn/purge/user_numbers.h"
#include "tarn/purge/write_behind.h"
#include "tarn/records/shared_data.h"

namespace tarn {

namespace {

constexpr int kUserLength = user_record::kLength;

int32_t UserNumber(const PendingRemoval& user) {
  return static_cast<int32_t>(user.Record);
}

uint64_t UserRecordDigest(const UserRecordBuffer& record) {
  return RecordDigest(record.data(), user_record::kLength);
}

// Reads the user's slot into Shared.UserRecord: true when it no longer
// holds the record as listed.
bool ChangedSinceListed(const PendingRemoval& user) {
  platform::GetRecord(kPurgeUserFileNumber, user.Record, Shared.UserRecord.data());
  return UserRecordDigest(Shared.UserRecord) != user.ListedDigest;
}

std::string ReportLine(const PendingRemoval& user) {
  return user.ListLine + "\r\n";
}

// A user of the group by user number (every flag the group set is one of
// its users').
PendingRemoval& UserOfNumber(RemovalGroup& group, int32_t number) {
  return group.Users[static_cast<size_t>(group.IndexOfUser[static_cast<size_t>(number)])];
}

void IndexUsers(RemovalGroup& group) {
  group.IndexOfUser.assign(static_cast<size_t>(UserNumber(group.Users.back())) + 1, -1);
  for (size_t i = 0; i < group.Users.size(); ++i) {
    group.IndexOfUser[static_cast<size_t>(UserNumber(group.Users[i]))] = static_cast<int32_t>(i);
  }
}

std::string RemovedLines(const RemovalGroup& group) {
  std::string lines;
  for (const PendingRemoval& user : group.Users) {
    if (user.Removed) lines += ReportLine(user);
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
void PutBackFlags(RemovalGroup& group, bool traced_open) {
  // A user whose slot is still active and whole gets the mail back.
  const auto stays = [&](const FlaggedMail& mail) {
    const PendingRemoval& user = UserOfNumber(group, mail.UserNumber);
    return !user.Removed && !user.HalfRemoved;
  };
  const bool any_stays = std::any_of(group.Users.begin(), group.Users.end(), [](const auto& user) {
    return !user.Removed && !user.HalfRemoved;
  });
  if (any_stays) {
    for (const FlaggedMail& mail : group.Flagged) {
      if (stays(mail)) group.PuttingBack.push_back(mail);
    }
    std::erase_if(group.Flagged, stays);
  }
  if (group.PuttingBack.empty()) return;
  platform::SetCleanupStep("putting back the deleted flags of " +
                           std::to_string(group.PuttingBack.size()) +
                           " mail record(s) of users not removed");
  OpenMailFileFor(traced_open);
  RestoreMailFlags(group.PuttingBack);
  platform::SyncFile(kMailFileNumber);
  CloseMailFile();
  group.PuttingBack.clear();
}

bool SlotIsFree(int32_t user) {
  UserRecordBuffer now;
  platform::GetRecord(kPurgeUserFileNumber, user, now.data());
  return GetField(now, user_record::kSecurityLevel) <= 0;
}

// The BBS may have delivered mail to a user it saw active between the flag
// pass and the freeing of the slot: flagged now, and on the disk, so that no
// free slot owns live mail when the run ends, however it ends.
void PassOverMailOfFreedSlots(PurgeRun& run, bool traced_open) {
  if (run.FreedUsers.empty()) return;
  run.LastPass = FreedSlotPass{};
  platform::SetCleanupStep("looking through email.dat for live mail of the freed slots");
  OpenMailFileFor(traced_open);
  FlagMailOfFreedSlots(run.Journal, run.FreedUsers, SlotIsFree, run.LastPass);
  if (run.LastPass.Flagged > 0) platform::SyncFile(kMailFileNumber);
  CloseMailFile();
  run.MailFlagged += run.LastPass.Flagged;
}

// The report holds the lines of exactly the users whose slot is free.
void RewriteGroupLines(RemovalGroup& group) {
  platform::TruncateFile(kReportFileNumber, group.ReportStart);
  group.ReportCut = true;
  platform::WriteText(kReportFileNumber, RemovedLines(group));
  group.ReportCut = false;
  for (PendingRemoval& user : group.Users) user.InReport = user.Removed;
}

void MendReport(RemovalGroup& group) {
  if (!group.LinesInReport) return;
  for (const PendingRemoval& user : group.Users) {
    if (!user.Removed) {
      platform::SetCleanupStep("taking the lines of users not removed out of the report");
      RewriteGroupLines(group);
      return;
    }
  }
}

// The error lines' users: sorted, runs joined, at most 40 runs named.
std::string UserNumbers(const std::vector<int32_t>& users) {
  return UserNumberList({users.begin(), users.end()}, {.Ranges = true, .MostNamed = 40});
}

// A slot write that failed half way and could not be put back: the record
// is read to see what it holds. As listed, the user stays; in the removed
// form (all the fields a removal changes lie in the part that went out),
// the user is removed; anything else, or a failed read, is half removed.
void LookAtCutSlot(PurgeRun& run) {
  if (!run.Undo.SlotLeftCut) return;
  PendingRemoval& user = run.Group.Users[static_cast<size_t>(run.Group.Freeing)];
  user.HalfRemoved = true;
  platform::SetCleanupStep("reading back user " + std::to_string(UserNumber(user)) +
                           "'s record, cut short");
  UserRecordBuffer now;
  platform::GetRecord(kPurgeUserFileNumber, user.Record, now.data());
  const UserRecordBuffer& listed = run.Group.FreeingListed;
  const UserRecordBuffer removed = RemovedUserRecord(listed);
  if (now == listed || now == removed) user.HalfRemoved = false;
  if (now == removed) {
    user.Removed = true;
    run.FreedUsers.push_back(UserNumber(user));
  }
}

// The steps of the undoing, in the safest order: what a slot write cut in
// two left, the mail of users who stay, then live mail of the freed slots,
// then the report.
enum UndoStep { kLookAtCutSlot, kPutBackFlags, kPassOverMail, kMendReport, kUndoSteps };

// What each step of the undoing left, said exactly, added to `left`.

// A slot left half removed, whatever the step that read it back came to.
void LeftOfCutSlot(const RemovalGroup& group, std::vector<std::string>& left) {
  std::vector<int32_t> half;
  for (const PendingRemoval& user : group.Users) {
    if (user.HalfRemoved) half.push_back(UserNumber(user));
  }
  if (half.empty()) return;
  left.push_back(UserNumbers(half) +
                 " half removed: the record is partly blanked, the mail stays flagged as deleted");
}

// Putting back the flags of users who stay failed.
void LeftOfFlags(const RemovalGroup& group, std::vector<std::string>& left) {
  std::vector<int32_t> flagged_users, put_back_users;
  int64_t records = 0;
  for (const FlaggedMail& mail : group.PuttingBack) {
    put_back_users.push_back(mail.UserNumber);
    if (!mail.Settled) {
      flagged_users.push_back(mail.UserNumber);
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

// The pass over the freed slots' mail failed.
void LeftOfPass(const PurgeRun& run, std::vector<std::string>& left) {
  const FreedSlotPass& pass = run.LastPass;
  if (!pass.NotFlagged.empty()) {
    left.push_back("the freed slots of " + UserNumbers(pass.NotFlagged) + " own " +
                   std::to_string(pass.NotFlagged.size()) +
                   " live mail record(s) whose deleted flag could not be set");
  }
  if (!pass.Finished) {
    left.push_back("email.dat was looked through up to record " + std::to_string(pass.Checked) +
                   " only: the freed slots of " + UserNumbers(run.FreedUsers) +
                   " may own live mail delivered during the run");
  } else if (pass.NotFlagged.empty() && pass.Flagged > 0) {
    left.push_back("the deleted flags set on live mail of the freed slots may not be on the disk");
  }
}

// Mending the report failed: cut back before the removed users' lines went
// in again, or not cut at all.
void LeftOfReport(const RemovalGroup& group, std::vector<std::string>& left) {
  std::vector<int32_t> removed, not_removed;
  for (const PendingRemoval& user : group.Users) {
    if (user.Removed) removed.push_back(UserNumber(user));
    if (user.InReport && !user.Removed) not_removed.push_back(UserNumber(user));
  }
  if (!group.ReportCut) {
    left.push_back("tpurg.txt still names " + UserNumbers(not_removed) + ", not removed");
  } else if (!removed.empty()) {
    left.push_back("tpurg.txt lacks the lines of removed " + UserNumbers(removed));
  }
}

// What the undoing could not mend, from its steps' outcomes: "" when all is
// mended.
std::string WhatIsLeft(const void* context, const platform::StepOutcome* outcomes) {
  const PurgeRun& run = *static_cast<const PurgeRun*>(context);
  if (run.Undo.Stage == RemovalStage::kIdle) return "";
  const auto failed = [&](UndoStep step) {
    return outcomes[step] == platform::StepOutcome::kFailed;
  };
  std::vector<std::string> left;
  LeftOfCutSlot(run.Group, left);
  if (failed(kPutBackFlags)) LeftOfFlags(run.Group, left);
  if (failed(kPassOverMail)) LeftOfPass(run, left);
  if (failed(kMendReport)) LeftOfReport(run.Group, left);
  std::string text;
  for (const std::string& part : left) text += (text.empty() ? "; left so: " : "; ") + part;
  return text;
}

// Runs when a file error stops the run inside a group: no user may be left
// half removed, no free slot may own live mail, and the report may name no
// user who was not removed. The file layer runs the steps in order and goes
// on past one that fails: the pass over the freed slots' mail runs even when
// putting back the flags failed.
void TakeStockOfFailure(void* context) {
  PurgeRun& run = *static_cast<PurgeRun*>(context);
  run.Undo.Stage = run.Group.Stage;
  run.Group.Stage = RemovalStage::kIdle;
  run.Undo.SlotLeftCut = run.Group.Freeing >= 0 && platform::FailedWriteLeftPartBehind();
}

bool GroupUnderWay(const void* context, const platform::StepOutcome*) {
  return static_cast<const PurgeRun*>(context)->Undo.Stage != RemovalStage::kIdle;
}

bool SlotLeftCut(const void* context, const platform::StepOutcome* before) {
  return GroupUnderWay(context, before) && static_cast<const PurgeRun*>(context)->Undo.SlotLeftCut;
}

bool ReportHasGroupLines(const void* context, const platform::StepOutcome* before) {
  return GroupUnderWay(context, before) &&
         static_cast<const PurgeRun*>(context)->Group.LinesInReport;
}

constexpr platform::CleanupStep kUndoRemovals[kUndoSteps] = {
    {"reading back the slot cut short", [](void* c) { LookAtCutSlot(*static_cast<PurgeRun*>(c)); },
     SlotLeftCut},
    {"putting back the deleted flags",
     [](void* c) { PutBackFlags(static_cast<PurgeRun*>(c)->Group, false); }, GroupUnderWay},
    {"looking through email.dat for live mail of the freed slots",
     [](void* c) { PassOverMailOfFreedSlots(*static_cast<PurgeRun*>(c), false); }, GroupUnderWay},
    {"taking the lines of users not removed out of the report",
     [](void* c) { MendReport(static_cast<PurgeRun*>(c)->Group); }, ReportHasGroupLines},
};

}  // namespace

platform::CleanupPlan RemovalUndoingPlan(PurgeRun& run) {
  return {.Context = &run,
          .Begin = TakeStockOfFailure,
          .Steps = kUndoRemovals,
          .StepCount = kUndoSteps,
          .Account = WhatIsLeft};
}

namespace {

// The stale record guard, before anything changes: a user who called in
// since being listed stays, and keeps the mail unflagged. A record listed
// in batch mode was read a few milliseconds before (the pass reads the whole
// user file in that time), so reading it once more here would tell nothing
// the reading right before its slot is freed does not: it is read once,
// then, and a user who called in meanwhile is kept there, the flags put
// back on every record the BBS has not written since. A user the sysop
// answered may have called in while the question stood, minutes perhaps,
// and is read here too.
std::vector<int32_t> UsersToRemove(RemovalGroup& group) {
  std::vector<int32_t> user_numbers;
  for (PendingRemoval& user : group.Users) {
    if (user.Answered) user.Kept = ChangedSinceListed(user);
    if (!user.Kept) user_numbers.push_back(UserNumber(user));
  }
  return user_numbers;
}

// Before the group's first change: the backup, and a user file that can
// be written. A user file the host lets us only read would stop the run
// after the mail was flagged, leaving live users without mail: stop before.
void PrepareFirstChange(PurgeRun& run) {
  run.Group.BackupMade = BackUpBeforeFirstChange(run);
  if (platform::GrantedAccess(kPurgeUserFileNumber) == platform::FileAccess::kRead) {
    platform::RaiseFileError(platform::FileError::kPermissionDenied,
                             platform::OpenFileName(kPurgeUserFileNumber));
  }
  if (!run.Settings.BackUp) BeginFreeingJournal(run.Freeing);
  platform::SetFileErrorCleanup(RemovalUndoingPlan(run));
}

// First the mail of the whole group, on the disk: only then may a slot be
// freed, or a power cut could leave a free slot that owns live mail, and the
// next user given that slot would read the old user's mail.
void FlagMailOfGroup(PurgeRun& run, const std::vector<int32_t>& user_numbers) {
  RemovalGroup& group = run.Group;
  group.Stage = RemovalStage::kFlagging;
  OpenMailFile();
  run.MailFileUsed = true;
  FlagGroupMail(run.Mail, run.Journal, run.WriteBehindBytes, user_numbers, group.Flagged);
  for (const FlaggedMail& mail : group.Flagged) {
    ++UserOfNumber(group, mail.UserNumber).MailFlagged;
  }
  if (!group.Flagged.empty()) platform::SyncFile(kMailFileNumber);
  CloseMailFile();
}

// The report lines go before the slots, so the report names every removed
// user; a user kept at the last moment has their line taken out.
void WriteReportLines(RemovalGroup& group) {
  group.Stage = RemovalStage::kReporting;
  group.ReportStart = platform::FileLength(kReportFileNumber);
  std::string lines;
  for (const PendingRemoval& user : group.Users) {
    if (!user.Kept) lines += ReportLine(user);
  }
  platform::WriteText(kReportFileNumber, lines);
  group.LinesInReport = true;
  for (PendingRemoval& user : group.Users) user.InReport = !user.Kept;
}

// A /BACKUP run's journal holds each record as it is listed, on the disk,
// before its slot is freed: a restore can put back exactly that. A slot is
// freed only while it holds those very bytes. Without /BACKUP, the freeing
// journal holds those whose write crosses a page of the file. Each slot the
// journal takes is read again for it: one that no longer holds the record
// as listed is kept, and the journal never names it. True when some user
// was kept so.
bool JournalSlotsToBeFreed(PurgeRun& run) {
  bool kept = false;
  const bool backup_journal = run.Journal.Open;
  for (PendingRemoval& user : run.Group.Users) {
    if (user.Kept || !(backup_journal || user.Crossing)) continue;
    if (ChangedSinceListed(user)) {
      user.Kept = true;
      kept = true;
      continue;
    }
    JournalUserToBeFreed(run.Journal, user.Record, Shared.UserRecord);
    if (user.Crossing) JournalCrossingSlot(run.Freeing, user.Record, Shared.UserRecord);
  }
  FinishUsersToBeFreed(run.Journal);
  FinishCrossingSlots(run.Freeing);
  return kept;
}

// Each record is read right before its write, so the window for a call-in
// is a few microseconds; a user who called in during the mail pass stays.
void FreeSlots(PurgeRun& run) {
  RemovalGroup& group = run.Group;
  const bool kept_after_lines = JournalSlotsToBeFreed(run);
  group.Stage = RemovalStage::kFreeing;
  WriteBehind behind = WriteBehindFor(kPurgeUserFileNumber, run.WriteBehindBytes);
  std::vector<int64_t> kept_at_last;  // journaled, then kept
  // Records inside the length the file has now are whole: the BBS only adds
  // to the file, and a record cut short meanwhile no longer reads as listed.
  const int64_t whole_up_to = platform::FileLength(kPurgeUserFileNumber);
  for (size_t i = 0; i < group.Users.size(); ++i) {
    PendingRemoval& user = group.Users[i];
    if (user.Kept) continue;
    // A partial last record is judged once more right after the file's
    // length is read: the BBS may be writing a new user at its first byte.
    const int64_t record_end = RecordPosition(user.Record, user_record::kLength, kUserLength) - 1;
    if (ChangedSinceListed(user) ||
        (record_end > whole_up_to && platform::FileLength(kPurgeUserFileNumber) < record_end &&
         ChangedSinceListed(user))) {
      user.Kept = true;
      kept_at_last.push_back(user.Record);
      continue;
    }
    // The removed form of the record as listed, which the slot holds now.
    group.FreeingListed = Shared.UserRecord;
    Shared.UserRecord = RemovedUserRecord(group.FreeingListed);
    // Only the bytes the removal changes, names to the field after the
    // last call, in one write; one that fails half way puts back the listed
    // bytes it replaced. A kill or power cut between the two pages of a
    // span that crosses one is mended by the next run from the journal.
    group.Freeing = static_cast<int64_t>(i);
    run.UserFileWritten = true;
    const SlotSpan span = PutChangedBytes(kPurgeUserFileNumber, user.Record, group.FreeingListed,
                                          Shared.UserRecord, whole_up_to);
    group.Freeing = -1;
    NoteWrite(behind, RecordPosition(user.Record, user_record::kLength, span.First), span.Count);
    user.Removed = true;
    run.FreedUsers.push_back(UserNumber(user));
  }
  if (kept_after_lines || !kept_at_last.empty()) RewriteGroupLines(group);
  JournalUsersNotFreed(run.Journal, kept_at_last);
}

// After the slots: the flags of users who stay go back, then the pass over
// the whole mail file. It is also what makes a stop by Ctrl-C or SIGTERM,
// which comes between two groups, leave no free slot owning live mail.
void SettleMail(PurgeRun& run) {
  RemovalGroup& group = run.Group;
  group.Stage = RemovalStage::kRestoring;
  PutBackFlags(group, true);
  group.Stage = RemovalStage::kPassingMail;
  PassOverMailOfFreedSlots(run, true);
  group.Stage = RemovalStage::kIdle;
  platform::SetFileErrorCleanup(nullptr);
}

void CountAndShowOutcomes(PurgeRun& run) {
  RemovalGroup& group = run.Group;
  for (const PendingRemoval& user : group.Users) {
    if (user.Removed) {
      ++run.UsersRemoved;
      run.MailFlagged += user.MailFlagged;
    } else {
      ++run.UsersKept;
    }
  }
  for (const PendingRemoval& user : group.Users) {
    if (!user.Answered) platform::ConsoleWrite(user.ListLine);
    if (user.Kept) platform::ConsoleWrite(user.Answered ? " kept" : "  changed, kept");
    platform::ConsoleEndLine();
    if (group.BackupMade && user.Removed) {
      platform::ConsoleWriteLine(BackupNotice());
      group.BackupMade = false;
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

UserRecordBuffer RemovedUserRecord(const UserRecordBuffer& listed) {
  UserRecordBuffer removed = listed;
  BlankUserRecord(removed);
  return removed;
}

void RemoveUser() {
  PurgeRun& run = *Shared.Purge;
  PendingRemoval user;
  user.Record = run.RecordNumber;
  const UserRecordBuffer& listed = run.ListedRecord;
  user.ListedDigest = UserRecordDigest(listed);
  user.Crossing = FreeingCrossesAPage(user.Record, listed);
  user.DaysSinceCall = run.DaysSinceCall;
  // Mask B with the user as listed.
  user.ListLine =
      ::tarn::ListLine(BatchListMask(), GetField(listed, user_record::kHandle),
                       GetField(listed, user_record::kSecurityLevel), user.DaysSinceCall);
  user.Answered = run.Answer == "Y";
  // Room for a whole group at once: no copy of a full one while it grows.
  if (run.Group.Users.empty()) {
    run.Group.Users.reserve(static_cast<size_t>(std::max(run.GroupSize, 1)));
  }
  run.Group.Users.push_back(std::move(user));
}

bool RemovalGroupIsFull(const PurgeRun& run) {
  return static_cast<int>(run.Group.Users.size()) >= run.GroupSize;
}

void RemoveGroup(PurgeRun& run) {
  if (run.Group.Users.empty()) return;
  IndexUsers(run.Group);
  const std::vector<int32_t> user_numbers = UsersToRemove(run.Group);
  if (!user_numbers.empty()) {
    PrepareFirstChange(run);
    FlagMailOfGroup(run, user_numbers);
    WriteReportLines(run.Group);
    FreeSlots(run);
    SettleMail(run);
  }
  CountAndShowOutcomes(run);
  run.Group = RemovalGroup{};
}

void FinishRemovals(PurgeRun& run) {
  RemoveGroup(run);
  // A sync costs the disk a flush of its cache even when nothing waits: a
  // run that freed no slot has nothing of its own in userfile.dat to sync.
  if (run.UserFileWritten) platform::SyncFile(kPurgeUserFileNumber);
  // The slots are on the disk: the run's journals say so, and the freeing
  // journal, whose slots are all whole now, goes.
  JournalSlotsOnDisk(run.Journal, kJournalFileNumber);
  EndFreeingJournal(run.Freeing);
  // Every group synced its own writes to email.dat already; the sync here
  // costs next to nothing and keeps the order whatever a group left. A run
  // that removed nobody never opened the file and leaves it alone.
  if (run.MailFileUsed) {
    OpenMailFile();
    platform::SyncFile(kMailFileNumber);
    CloseMailFile();
  }
  platform::SyncFile(kReportFileNumber);
  platform::SyncDirectoryOf(platform::OpenFileName(kReportFileNumber));
}

}  // namespace tarn
