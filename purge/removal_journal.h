// The removal journal, tpurg.jnl in the data directory: what a /BACKUP purge
// removed, so that /RESTORE can put back exactly that and keep everything the
// BBS wrote since. It is the purge's own file, never one of the BBS's.
//
// For every user record the purge frees it holds the record's bytes as they
// were at that moment, and for every mail record whose deleted flag it sets,
// the record's number and its bytes (flag bytes included) right before. It is
// made with the backup pair, under a temporary name, and changes over with
// it, so userfile.bak, email.bak and tpurg.jnl always belong to one run; its
// header names the pair by the lengths and digests of the two copies.
//
// The journal grows in batches: each batch's entries are written and synced
// to the disk, then its seal (the batch's number, its entry count and the
// digest of its entries), synced too, before the change it describes is made
// (a group's slots freed, a late flag set) and before the next batch is
// begun. Damage inside a sealed batch is so damage, and the journal is
// refused; a power cut or a kill can leave only the last batch unsealed, a
// torn tail: nothing it describes happened. The journal is never cut: a run
// that appends after a torn tail begins its batch with an entry that passes
// over it. Once a run's slot writes are on the disk (the sync of
// userfile.dat has returned), a "slots on disk" mark finishes its batches:
// the start-up mend looks only at users of batches no such mark follows.
//
// Layout version 1, of the earlier program, had no seals nor the marks: it
// is read with the old rules, except that any entry that is not whole is
// refused, since nothing tells a tear from damage there.
//
// A purge that removes anyone without /BACKUP retires the journal before its
// first change: the slots it frees could otherwise be taken for this run's.
#ifndef TARN_PURGE_REMOVAL_JOURNAL_H_
#define TARN_PURGE_REMOVAL_JOURNAL_H_

#include <cstdint>
#include <string>
#include <vector>

#include "tarn/purge/journal_writer.h"
#include "tarn/records/bbs_records.h"

namespace tarn {

// ---- What a journal holds, as read ----

// The backup pair a journal belongs to.
struct PairIdentity {
  int64_t UserLength = 0;
  uint64_t UserDigest = 0;
  int64_t MailLength = 0;
  uint64_t MailDigest = 0;
  friend bool operator==(const PairIdentity&, const PairIdentity&) = default;
};

struct JournaledMail {
  int64_t Record = 0;
  int16_t FlagBefore = 0;
  MailRecordBuffer Bytes;  // the record right before the purge set its flag
};

struct JournaledUser {
  int64_t Record = 0;
  UserRecordBuffer Bytes;  // the record as it was when its slot was freed
  bool Kept = false;       // kept the slot after all ('K')
  bool Restored = false;   // finished by an earlier restore ('R')
  bool PutBack = false;    // a restore put the slot back and synced it ('P')
  // A "slots on disk" mark follows the user's batch ('D'): the run that
  // freed the slot finished its writes, and the mend leaves it alone.
  bool SlotsOnDisk = false;
  std::vector<JournaledMail> Mail;  // in record order
};

struct JournalReading {
  // Why the journal cannot be used ("" when it can): a damaged header, a
  // damaged or inconsistent entry of a sealed batch (in a version 1 journal,
  // any entry that is not whole).
  std::string Damage;
  int16_t Version = 0;
  bool Retired = false;
  std::string MadeAt;
  PairIdentity Pair;
  std::vector<JournaledUser> Users;  // of sealed batches, in record order, each once
  int64_t SoundLength = 0;           // the bytes up to the last seal
  int64_t Entries = 0;               // entries up to the last seal
  uint32_t LastBatch = 0;            // the batch of the last of them
  // Bytes after them, of a batch never sealed: nothing it describes happened.
  bool TornTail = false;
  int64_t TornFrom = 0;  // the torn batch's first entry
  int64_t AppendAt =
      0;  // where the next entry goes: at or past the file's end, on an entry's place
};

// A 64-bit little-endian field, which the BBS's own records never need.
struct Int64Field {
  int Offset;
};
constexpr bool LiesInside(Int64Field field, int length) {
  return field.Offset >= 0 && field.Offset + 8 <= length;
}
template <int N>
int64_t GetField(const RecordBuffer<N>& record, Int64Field field) {
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = value << 8 | record.Bytes[field.Offset + i];
  return static_cast<int64_t>(value);
}
template <int N>
void SetField(RecordBuffer<N>& record, Int64Field field, int64_t value) {
  uint64_t v = static_cast<uint64_t>(value);
  for (int i = 0; i < 8; ++i, v >>= 8) record.Bytes[field.Offset + i] = static_cast<uint8_t>(v);
}

// The header, at the start of the file. Bytes no field names are 0.
namespace journal_header {
constexpr int kLength = 128;
constexpr TextField kMagic{0, 8};            // "TPURGJNL"
constexpr Int16Field kVersion{8};            // 2 (1: the earlier program's, read only)
constexpr Int16Field kState{10};             // 1 in use, 2 retired by a later purge
constexpr Int16Field kUserRecordLength{12};  // 1048
constexpr Int16Field kMailRecordLength{14};  // 582
constexpr TextField kMadeAt{16, 19};         // "YYYY-MM-DD HH:MM:SS", when the pair was made
constexpr Int64Field kUserBackupLength{40};  // userfile.bak in bytes
constexpr Int64Field kUserBackupDigest{48};  // JournalDigest of userfile.bak
constexpr Int64Field kMailBackupLength{56};  // email.bak in bytes
constexpr Int64Field kMailBackupDigest{64};  // JournalDigest of email.bak
constexpr Int64Field kChecksum{120};         // JournalDigest of bytes 0-119
static_assert(AllLieInside(kLength, kMagic, kVersion, kState, kUserRecordLength, kMailRecordLength,
                           kMadeAt, kUserBackupLength, kUserBackupDigest, kMailBackupLength,
                           kMailBackupDigest, kChecksum));
constexpr const char* kMagicText = "TPURGJNL";
constexpr int16_t kCurrentVersion = 2;
constexpr int16_t kFirstVersion = 1;
constexpr int16_t kInUse = 1;
constexpr int16_t kRetired = 2;
}  // namespace journal_header
using JournalHeaderBuffer = RecordBuffer<journal_header::kLength>;

// The entries, one after another from byte 128, all of one length: entry n
// (from 1) starts at byte 128 + (n - 1) * 1088. Bytes no field names are 0.
namespace journal_entry {
constexpr int kLength = 1088;
constexpr TextField kKind{0, 1};       // one of the kinds below
constexpr Int32Field kBatch{4};        // the batch it was written in, from 1
constexpr Int64Field kNumber{8};       // the entry's own number n
constexpr Int64Field kRecord{16};      // user record (U, K, R) or mail record (M) number
constexpr Int32Field kUserNumber{24};  // the user: the record's number, or the mail's owner
constexpr Int16Field kFlagBefore{28};  // M: the deleted flag the mail record had
constexpr TextField kRecordBytes{32, user_record::kLength};  // U: 1048 bytes; M: 582, then 0
constexpr Int64Field kChecksum{1080};                        // JournalDigest of bytes 0-1079
static_assert(AllLieInside(kLength, kKind, kBatch, kNumber, kRecord, kUserNumber, kFlagBefore,
                           kRecordBytes, kChecksum));
// A purge froze the user record as it was right before the slot was freed.
constexpr char kUserRemoved = 'U';
// A purge set the mail record's deleted flag; the bytes are the record before.
constexpr char kMailFlagged = 'M';
// The user was named by a 'U' entry but kept the slot after all: the BBS
// changed the record right before it was to be freed.
constexpr char kUserKept = 'K';
// A restore finished the user: slot put back and mail unflagged.
constexpr char kUserRestored = 'R';
// From version 2 on:
// The batch before is whole: its seal, laid out as journal_seal below.
constexpr char kBatchSealed = 'S';
// The run's slot writes are on the disk: every batch before this mark's is
// finished for the mend. kRecord: the number of batches it finishes.
constexpr char kSlotsOnDisk = 'D';
// A restore put the slot back and synced userfile.dat; its mail is to be
// unflagged next. kRecord: the user record.
constexpr char kSlotPutBack = 'P';
// The first entry of a batch written after a torn tail: the entries from
// the one kRecord names up to this one belong to a batch never sealed, and
// are passed over.
constexpr char kTearPassedOver = 'T';
}  // namespace journal_entry
using JournalEntryBuffer = RecordBuffer<journal_entry::kLength>;

// The seal of a batch, an entry of kind 'S' that follows its batch's last
// entry. Bytes no field names are 0.
namespace journal_seal {
constexpr int kLength = journal_entry::kLength;
constexpr TextField kKind{0, 1};        // 'S'
constexpr Int32Field kBatch{4};         // the batch it seals, its own batch
constexpr Int64Field kNumber{8};        // the entry's own number n
constexpr Int64Field kEntryCount{16};   // entries of the batch before the seal, 1 or more
constexpr Int64Field kBatchDigest{32};  // JournalDigest of those entries' bytes, in order
constexpr Int64Field kChecksum{1080};   // JournalDigest of bytes 0-1079
static_assert(AllLieInside(kLength, kKind, kBatch, kNumber, kEntryCount, kBatchDigest, kChecksum));
static_assert(kChecksum.Offset == journal_entry::kChecksum.Offset &&
              kBatch.Offset == journal_entry::kBatch.Offset &&
              kNumber.Offset == journal_entry::kNumber.Offset);
}  // namespace journal_seal

// A 64-bit digest of a byte stream fed in pieces of any size (JournalDigest
// in journal_writer.h).
void FeedDigest(JournalDigest& digest, const uint8_t* bytes, int64_t count);
uint64_t DigestValue(const JournalDigest& digest);
uint64_t DigestOfBytes(const uint8_t* bytes, int64_t count);

// tpurg.jnl and its name before it takes over, tpurg.jnl.new.
std::string JournalFileName();
std::string NewJournalFileName();

// The file number the journal is open under while a run writes it.
constexpr int16_t kJournalFileNumber = 5;

// ---- Writing, in a purge ----

// Creates the new journal under NewJournalFileName(), with its header only,
// synced, and closes it. Errors name the journal's own name. It gets no
// permission beyond `permissions`.
void CreateNewJournal(const PairIdentity& pair, uint32_t permissions);

// Once the new journal has taken over: opens it for the run's entries.
void OpenJournalForRun(JournalWriter& journal);

// The batch-writing steps, for a journal open as file `number` and written
// through `journal`: one entry added to the batch under way (after a torn
// tail, the batch's first entry is the one that passes over it), and the
// batch finished: its entries written and synced, then its seal, synced. A
// batch without entries is no batch. FinishJournalBatch raises the file
// error; TryFinishJournalBatch returns false instead.
void AddJournalEntry(JournalWriter& journal, char kind, int64_t record, int32_t user,
                     int16_t flag_before, const uint8_t* bytes, int count);
void FinishJournalBatch(JournalWriter& journal, int16_t number);
bool TryFinishJournalBatch(JournalWriter& journal, int16_t number);

// The run's slot writes went to the disk (its sync of userfile.dat has
// returned): a batch of one "slots on disk" mark, when the journal is open.
void JournalSlotsOnDisk(JournalWriter& journal, int16_t number);

// A purge without /BACKUP, right before its first change: marks the journal
// retired on the disk, once a run (`retired_this_run` says whether it was). A missing journal, or
// one whose header is damaged, is left as it is.
void RetireJournal(bool& retired_this_run);

// The purge is about to set the deleted flag of mail record `record` of
// `owner`, whose 582 bytes `bytes` are right now. Kept for the batch that
// JournalUsersToBeFreed writes.
void JournalFlagToBeWritten(JournalWriter& journal, int64_t record, int32_t owner,
                            const uint8_t* bytes);

// The group's slots are about to be freed: the flags kept since the last
// batch and the users' records go to the journal in one batch. Each user's
// record is added as its slot holds it right now (read again right before);
// FinishUsersToBeFreed then writes the batch, syncs and seals it.
void JournalUserToBeFreed(JournalWriter& journal, int64_t record, const UserRecordBuffer& bytes);
void FinishUsersToBeFreed(JournalWriter& journal);

// Users of the last batch that kept their slot after all, in a batch of
// their own, synced.
void JournalUsersNotFreed(JournalWriter& journal, const std::vector<int64_t>& records);

// The pass after a group is about to flag live mail of a freed slot: the
// entry goes to the disk first, in a batch of its own. It returns false when
// the journal could not be written or synced: the flag is then to be set all
// the same, since no free slot may own live mail, and the run is to end with
// that failure afterwards (RaiseFailedWrite).
bool JournalLateFlagToBeWritten(JournalWriter& journal, int64_t record, int32_t owner,
                                const uint8_t* bytes);

// ---- Reading, for a restore ----

// Reads a journal's bytes: the header, then the sealed batches (layout 2,
// a torn end after them told as such) or every entry (layout 1, each whole).
// Damage, or entries no run writes, come back as `Damage`, with no users.
JournalReading ReadJournal(const uint8_t* bytes, int64_t length);

// The journal's bytes, for tests and tools: a header, one entry, a seal.
JournalHeaderBuffer EncodeJournalHeader(const PairIdentity& pair, const std::string& made_at,
                                        int16_t state,
                                        int16_t version = journal_header::kCurrentVersion);
JournalEntryBuffer EncodeJournalEntry(char kind, uint32_t batch, int64_t number, int64_t record,
                                      int32_t user_number, int16_t flag_before,
                                      const uint8_t* bytes, int count);
JournalEntryBuffer EncodeJournalSeal(uint32_t batch, int64_t number, int64_t entry_count,
                                     uint64_t batch_digest);

// ---- Writing, in a restore ----

// Opens the journal that `reading` was read from, as kJournalFileNumber,
// for entries of a later run (a restore's, or the mend's flags of a stopped
// run's users). Nothing is cut: after a torn tail the next entry goes to
// the next whole entry's place, and its batch passes over the tail.
void OpenJournalToAppend(JournalWriter& journal, const JournalReading& reading);
void CloseJournal(JournalWriter& journal);

// Opens the journal for the restore's entries (OpenJournalToAppend), once
// the host is known to let it be written.
void OpenJournalForRestore(JournalWriter& journal, const JournalReading& reading);

// A group's slots put back and synced, before their mail is unflagged: one
// batch, synced (version 2 only).
void JournalSlotsPutBack(JournalWriter& journal, const std::vector<int64_t>& records);

// The users finished, in one batch, synced.
void JournalUsersRestored(JournalWriter& journal, const std::vector<int64_t>& records);

}  // namespace tarn

#endif  // TARN_PURGE_REMOVAL_JOURNAL_H_
