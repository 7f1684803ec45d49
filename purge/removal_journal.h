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
// The journal grows in batches: each batch is written and synced to the disk
// before the change it describes is made (a group's slots freed, a late flag
// set), and before the next batch is begun. A power cut can so tear only the
// last batch, and a reader tells a torn tail (ignored: nothing it describes
// happened) from damage further in (the journal is refused).
//
// A purge that removes anyone without /BACKUP retires the journal before its
// first change: the slots it frees could otherwise be taken for this run's.
#ifndef TPURG_PURGE_REMOVAL_JOURNAL_H_
#define TPURG_PURGE_REMOVAL_JOURNAL_H_

#include <cstdint>
#include <string>
#include <vector>

#include "records/bbs_records.h"
#include "records/purge_data.h"

namespace tarn {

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
constexpr Int16Field kVersion{8};            // 1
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
constexpr int16_t kCurrentVersion = 1;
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
}  // namespace journal_entry
using JournalEntryBuffer = RecordBuffer<journal_entry::kLength>;

// A 64-bit digest of a byte stream fed in pieces of any size.
struct JournalDigest {
  uint64_t Hash = 0x9E3779B97F4A7C15ULL;
  uint64_t Length = 0;
  uint8_t Pending[8] = {};
  int PendingCount = 0;
};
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
void OpenJournalForRun();

// A purge without /BACKUP, right before its first change: marks the journal
// retired on the disk, once a run. A missing journal, or one whose header is
// damaged, is left as it is.
void RetireJournal();

// The purge is about to set the deleted flag of mail record `record` of
// `owner`, whose 582 bytes `bytes` are right now. Kept for the batch that
// JournalUsersToBeFreed writes.
void JournalFlagToBeWritten(int64_t record, int32_t owner, const uint8_t* bytes);

struct UserToBeFreed {
  int64_t Record;
  const UserRecordBuffer* Bytes;  // as the slot holds it right now
};

// The group's slots are about to be freed: the flags kept since the last
// batch and the users' records go to the journal in one batch, synced.
void JournalUsersToBeFreed(const std::vector<UserToBeFreed>& users);

// Users of the last batch that kept their slot after all, in a batch of
// their own, synced.
void JournalUsersNotFreed(const std::vector<int64_t>& records);

// The pass after a group is about to flag live mail of a freed slot: the
// entry goes to the disk first, in a batch of its own. It returns false when
// the journal could not be written or synced: the flag is then to be set all
// the same, since no free slot may own live mail, and the run is to end with
// that failure afterwards (RaiseFailedWrite).
bool JournalLateFlagToBeWritten(int64_t record, int32_t owner, const uint8_t* bytes);

// ---- Reading, for a restore ----

// Reads a journal's bytes: the header, then every whole entry.
JournalReading ReadJournal(const uint8_t* bytes, int64_t length);

// The journal's bytes, for tests and tools: a header, and one entry.
JournalHeaderBuffer EncodeJournalHeader(const PairIdentity& pair, const std::string& made_at,
                                        int16_t state);
JournalEntryBuffer EncodeJournalEntry(char kind, uint32_t batch, int64_t number, int64_t record,
                                      int32_t user_number, int16_t flag_before,
                                      const uint8_t* bytes, int count);

// ---- Writing, in a restore ----

// Opens the journal that `reading` was read from for the restore's entries;
// a torn tail is cut off first, synced, so new batches follow sound ones.
void OpenJournalForRestore(const JournalReading& reading);

// The users finished, in one batch, synced.
void JournalUsersRestored(const std::vector<int64_t>& records);

}  // namespace tarn

#endif  // TPURG_PURGE_REMOVAL_JOURNAL_H_
