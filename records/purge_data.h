// The purge's part of the shared data block (Shared.Purge): the run's
// settings, the pass over the user file, the group of removals under way with
// what a file error must undo of it, what the run knows of the mail file, and
// the backup pair's names. The purge's procedures work on it and on nothing
// else that lives for the whole run.
#ifndef TARN_RECORDS_PURGE_DATA_H_
#define TARN_RECORDS_PURGE_DATA_H_

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "tarn/records/bbs_records.h"

namespace tarn {

enum class PurgeMode {
  kBatch,        // remove every listed user without asking
  kInteractive,  // ask Y or N for each listed user
};

struct PurgeSettings {
  PurgeMode Mode = PurgeMode::kInteractive;
  bool ListOnly = false;  // /LIST: show who would go, change nothing
  bool BackUp = false;    // /BACKUP: copy the two files before the first change
  bool Restore = false;   // /RESTORE: put back what the last /BACKUP purge removed
  int16_t MaxSecurity = 0;
  int32_t NotCalledDays = 0;
  // The /KEEP= file names as written (letter case kept), in tail order.
  std::vector<std::string> KeepFiles;
};

// The handles of the /KEEP= files, upper-cased, trailing blanks dropped.
using KeepList = std::unordered_set<std::string>;

// The pass over userfile.dat reads ahead in large blocks.
struct UserReadAhead {
  int64_t First = 0;  // record number of the block's first record; 0: empty
  int64_t Count = 0;
  std::vector<uint8_t> Block;
};

// A mail record that a removal flagged, with its owner, the deleted flag it
// had before, and a digest of all its other bytes as they were then.
struct FlaggedMail {
  int64_t Record = 0;
  uint64_t Digest = 0;
  int32_t UserNumber = 0;
  int16_t PreviousFlag = 0;
  bool Settled = false;  // put back, or left to the BBS, which wrote it since
};

// How far the pass over the whole mail file got.
struct FreedSlotPass {
  int64_t Checked = 0;              // records 1..Checked were looked at
  int64_t Flagged = 0;              // live records of free slots it flagged
  bool Finished = false;            // every record, those that came in meanwhile too, was looked at
  std::vector<int32_t> NotFlagged;  // owners of live records whose flag could not be written
  int64_t NotJournaled = 0;         // flags set that the removal journal could not take first
};

// Which host file a description holds for: device, inode and birth time, so
// that a file put in the place of the one before, under the same name, is
// told from it.
struct HostFileIdentity {
  uint64_t Device = 0;
  uint64_t Inode = 0;
  int64_t BirthSeconds = 0;
  uint32_t BirthNanoseconds = 0;
  friend bool operator==(const HostFileIdentity&, const HostFileIdentity&) = default;
};

// Which mail records belong to which user (purge/mail_index.h).
struct MailIndex {
  bool Built = false;
  HostFileIdentity File;  // the mail file the index describes
  // The owner (user number) of each whole record, record j at j - 1, as the
  // run last read it; records past the end are not known yet.
  std::vector<int32_t> Owners;
};
// One user of the group being removed.
struct PendingRemoval {
  int64_t Record = 0;
  UserRecordBuffer Listed;  // the record exactly as it was listed
  int32_t DaysSinceCall = 0;
  std::string ListLine;   // the list line of the listed user: screen line and report line
  bool Answered = false;  // the sysop answered Y on the user's open screen line
  bool Kept = false;      // the BBS changed the record: the user stays
  bool Removed = false;   // the slot is free
  bool InReport = false;  // the group's report lines name the user
  // A write of the slot failed half way and what went out of it could not
  // be put back: the record is partly blanked.
  bool HalfRemoved = false;
  int64_t MailFlagged = 0;
};

// Where a group stands, for the undoing after a file error.
enum class RemovalStage { kIdle, kFlagging, kReporting, kFreeing, kRestoring, kPassingMail };

struct RemovalGroup {
  std::vector<PendingRemoval> Users;  // in record order
  // Where each user of the group stands in Users, by user number (-1: not
  // in the group); up to the highest user number of the group.
  std::vector<int32_t> IndexOfUser;
  std::vector<FlaggedMail> Flagged;      // every flag the group set and has not put back
  std::vector<FlaggedMail> PuttingBack;  // flags of users who stay, being put back
  RemovalStage Stage = RemovalStage::kIdle;
  int64_t ReportStart = 0;  // length of the report before the group's lines
  bool LinesInReport = false;
  bool ReportCut = false;   // cut back to ReportStart, the removed users' lines not yet written
  bool BackupMade = false;  // by this group, before its first change
  int64_t Freeing = -1;     // the user whose slot is being written
};

// What a file error inside a group left, for the undoing.
struct RemovalUndoing {
  RemovalStage Stage = RemovalStage::kIdle;  // where the group stood at the failure
  bool SlotLeftCut = false;                  // the failed slot write left part of itself behind
};

// The names of one backup pair's making.
struct BackupPairNames {
  std::string UserFile, MailFile;      // the originals
  std::string UserBackup, MailBackup;  // userfile.bak, email.bak
  std::string UserNew, MailNew;        // the copies before they take over
  std::string UserOld;                 // the older userfile.bak while the pair changes over
  std::string Journal, JournalNew;     // tpurg.jnl, which changes over with the pair
};

// How far the change-over got, for the clean-up after a file error.
enum class BackupStep { kNone, kCopying, kCopiesMade };

// ---- The removal journal (purge/removal_journal.h) ----

// A 64-bit digest of a byte stream fed in pieces of any size.
struct JournalDigest {
  uint64_t Hash = 0x9E3779B97F4A7C15ULL;
  uint64_t Length = 0;
  uint8_t Pending[8] = {};
  int PendingCount = 0;
};

// The journal a run writes, while it is open as its file number.
struct JournalWriter {
  bool Open = false;
  bool Failed = false;           // a late flag's batch could not be written or synced
  int16_t Version = 0;           // the layout of the file it writes to
  int64_t Length = 0;            // where the next write goes, in bytes from 0
  int64_t Entries = 0;           // the number of the last entry written or pending
  uint32_t Batches = 0;          // batches finished: written, synced, sealed, synced
  std::vector<uint8_t> Pending;  // entries of the batch not written yet
  // The batch under way: its first entry's number (past Entries: none yet)
  // and the digest of its entries so far, for its seal.
  int64_t BatchFirst = 1;
  JournalDigest BatchDigest;
  int64_t TearFrom = 0;  // a torn tail's first entry, for the next batch to pass over; 0: none
};

// A restore's group's slots cost one sync of userfile.dat, its mail one of
// email.dat, its two notes in the journal (slots put back, users finished)
// two each: the entries, then their seal.
constexpr int kDefaultRestoreGroupSize = 16384;

// Each user in a group costs a little over a kilobyte, and each group one
// more sync of email.dat that writes back every page the group changed:
// half of a full user file fits in one group.
constexpr int kDefaultRemovalGroupSize = 16384;

// The flags and freed slots of a group go to the disk while it goes on,
// every this many bytes of the file, so that its sync finds little left.
constexpr int64_t kDefaultWriteBehindBytes = 4 << 20;

struct PurgeData {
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
  bool BackupMade = false;
  BackupPairNames Backup;
  BackupStep BackupAt = BackupStep::kNone;
  // The removal journal of a /BACKUP run.
  JournalWriter Journal;
  bool JournalRetiredThisRun = false;
  // A run without /BACKUP: its freeing journal, of the slots whose freeing
  // write crosses a page of the user file.
  JournalWriter Freeing;

  // /RESTORE (its run's state is its own, purge/restore_state.h).
  int RestoreGroupSize = kDefaultRestoreGroupSize;  // users a group of put-backs holds at most
};

}  // namespace tarn

#endif  // TARN_RECORDS_PURGE_DATA_H_
