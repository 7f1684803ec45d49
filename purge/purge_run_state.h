// What one purge run works on for the whole run: its settings, the pass over
// the user file, the group of removals under way with what a file error must
// undo of it, what it knows of the mail file, the backup pair's names and the
// journals it writes. The program's entry makes one and hands it down by
// reference; each procedure takes the narrowest part of it it needs.
#ifndef TARN_PURGE_PURGE_RUN_STATE_H_
#define TARN_PURGE_PURGE_RUN_STATE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "tarn/purge/backup_names.h"
#include "tarn/purge/flagged_mail.h"
#include "tarn/purge/journal_writer.h"
#include "tarn/purge/keep_list.h"
#include "tarn/purge/mail_index.h"
#include "tarn/purge/purge_settings.h"
#include "tarn/purge/removal_group.h"
#include "tarn/purge/restore_state.h"
#include "tarn/purge/user_read_ahead.h"
#include "tarn/purge/write_behind.h"
#include "tarn/records/bbs_records.h"

namespace tarn {

struct PurgeRun {
  PurgeSettings Settings;  // read once from the command tail
  KeepList Keep;           // the handles of the /KEEP= files
  // How many users a group of removals holds at most.
  int GroupSize = kDefaultRemovalGroupSize;
  // How far the writes of a group go into a file before they are sent on
  // towards the disk.
  int64_t WriteBehindBytes = kDefaultWriteBehindBytes;

  // The pass. Record numbers are user numbers; a user file may hold more than
  // 32767 records, so they are kept wider than the BBS's own 16 bits.
  int64_t RecordCount = 0;
  int64_t RecordNumber = 0;
  int32_t Today = 0;
  std::string TodayDate;  // the date text Today was worked out from
  int32_t LastCall = 0;
  int32_t DaysSinceCall = 0;
  std::string Answer;
  UserReadAhead UserFileReadAhead;
  // The user record exactly as it was listed, for the stale record guard.
  UserRecordBuffer ListedRecord;

  // Counts for the summary.
  int64_t UsersVisited = 0;
  int64_t UsersListed = 0;
  int64_t UsersRemoved = 0;
  int64_t UsersKept = 0;  // listed and due, but changed by the BBS meanwhile
  int64_t MailFlagged = 0;
  // Due, but named in a /KEEP= file, so never listed.
  int64_t UsersOnKeepList = 0;

  // The removals.
  RemovalGroup Group;
  RemovalUndoing Undo;
  MailIndex Mail;
  bool MailFileUsed = false;     // some group of this run opened email.dat
  bool UserFileWritten = false;  // some slot write of this run went to userfile.dat
  // Every slot this run freed, in record order: the pass over the mail file
  // after each group looks for live mail of all of them.
  std::vector<int32_t> FreedUsers;
  FreedSlotPass LastPass;

  // /BACKUP.
  BackupPair Backup;
  // The removal journal of a /BACKUP run.
  JournalWriter Journal;
  bool JournalRetiredThisRun = false;
  // A run without /BACKUP: its freeing journal, of the slots whose freeing
  // write crosses a page of the user file.
  JournalWriter Freeing;

  // /RESTORE (its run's state is its own, restore_state.h).
  int RestoreGroupSize = kDefaultRestoreGroupSize;  // users a group of put-backs holds at most
};

}  // namespace tarn

#endif  // TARN_PURGE_PURGE_RUN_STATE_H_
