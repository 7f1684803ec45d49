/*
 * Keeps a write-ahead record of a purge: before users are freed and their mail is flagged, the old
 * bytes of those records go into a journal that a restore can read back. Entries gather in
 * Shared.Purge.Journal.Pending, are written at the journal's Length and synced as a batch, and the
 * files may be changed only after that sync. Batch numbers rise by one per batch and an entry's
 * number is its slot in the file, which lets ReadJournal tell a torn last write from older damage.
 * A run calls OpenJournalForRun before it journals; a restore goes through ReadJournal,
 * OpenJournalForRestore and JournalUsersRestored in that order. While Open is not set, the
 * journaling calls do nothing and let the caller go on.
 */
#include "purge/removal_journal.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <unordered_map>

#include "general/configured_file.h"
#include "general/traced_file.h"
#include "platform/clock.h"
#include "platform/dos_files.h"
#include "platform/dos_names.h"
#include "records/shared_data.h"

namespace tarn {

namespace {

// The xor, the multiplication by an odd number and the shifted xor can each be undone, so from the
// same hash two different words give two different results. Changing a constant here makes the
// checksums of existing journals fail.
uint64_t Mix(uint64_t hash, uint64_t word) {
  hash = (hash ^ word) * 0xFF51AFD7ED558CCDULL;
  return hash ^ (hash >> 32);
}

// Entries are gathered into writes of about this size.
constexpr size_t kWriteBytes = 1 << 20;

// Encodes one entry into Pending without touching the file. The batch number is one above the
// finished batches, so entries share it until FinishBatch counts the batch. The entry number
// counts what was gathered, written or not, and must match the slot the entry will land in.
void Append(char kind, int64_t record, int32_t user, int16_t flag_before, const uint8_t* bytes,
            int count) {
  const JournalEntryBuffer entry =
      EncodeJournalEntry(kind, Shared.Purge.Journal.Batches + 1, Shared.Purge.Journal.Entries + 1,
                         record, user, flag_before, bytes, count);
  Shared.Purge.Journal.Pending.insert(Shared.Purge.Journal.Pending.end(), entry.Bytes.begin(),
                                      entry.Bytes.end());
  ++Shared.Purge.Journal.Entries;
}

// Writes the pending entries at the end of the file.
void WritePending() {
  if (Shared.Purge.Journal.Pending.empty()) return;
  // File positions count from 1, so with Length at 1000 the first new byte goes to position 1001.
  platform::PutBytes(kJournalFileNumber, Shared.Purge.Journal.Length + 1,
                     Shared.Purge.Journal.Pending.data(),
                     static_cast<int64_t>(Shared.Purge.Journal.Pending.size()));
  Shared.Purge.Journal.Length += static_cast<int64_t>(Shared.Purge.Journal.Pending.size());
  Shared.Purge.Journal.Pending.clear();
}

// The batch is on the disk: only now may what it describes be done.
void FinishBatch() {
  WritePending();
  platform::SyncFile(kJournalFileNumber);
  // Counted after the sync, so an entry of batch 5 in the file shows that batch 4 had reached the
  // disk. ReadJournal rests on this.
  ++Shared.Purge.Journal.Batches;
}

std::string MadeAtText() {
  const platform::LocalTime t = platform::CurrentLocalTime();
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.Year, t.Month, t.Day, t.Hour,
                t.Minute, t.Second);
  return text;
}

// Tests go from the broadest to the narrowest: a foreign file is told apart before its checksum is
// tried, and the version is believed only once the checksum holds. The first fault found is the
// one reported. damage may be null when the caller needs only the answer.
bool HeaderIsSound(const JournalHeaderBuffer& header, std::string* damage) {
  using namespace journal_header;
  const char* fault = nullptr;
  if (GetField(header, kMagic) != kMagicText) {
    fault = "it is no removal journal";
  } else if (static_cast<uint64_t>(GetField(header, kChecksum)) !=
             DigestOfBytes(header.data(), kChecksum.Offset)) {
    fault = "its header is damaged";
  } else if (GetField(header, kVersion) != kCurrentVersion) {
    fault = "it was written by another version of tpurg";
  } else if (GetField(header, kUserRecordLength) != user_record::kLength ||
             GetField(header, kMailRecordLength) != mail_record::kLength ||
             (GetField(header, kState) != kInUse && GetField(header, kState) != kRetired)) {
    fault = "its header is damaged";
  }
  if (fault != nullptr && damage != nullptr) *damage = fault;
  return fault == nullptr;
}

// The checksum covers the bytes in front of its own field, so this must come after the last change
// to any other field.
void SealHeader(JournalHeaderBuffer& header) {
  SetField(header, journal_header::kChecksum,
           static_cast<int64_t>(DigestOfBytes(header.data(), journal_header::kChecksum.Offset)));
}

// An entry as it was written: its checksum holds and it sits where its
// number says; nothing else is judged yet.
bool EntryIsWhole(const JournalEntryBuffer& entry, int64_t number) {
  using namespace journal_entry;
  // The field is signed and the digest is not; the cast back to unsigned compares the same 64
  // bits.
  if (static_cast<uint64_t>(GetField(entry, kChecksum)) !=
      DigestOfBytes(entry.data(), kChecksum.Offset)) {
    return false;
  }
  const char kind = static_cast<char>(entry.Bytes[kKind.Offset]);
  return GetField(entry, kNumber) == number && GetField(entry, kBatch) >= 1 &&
         (kind == kUserRemoved || kind == kMailFlagged || kind == kUserKept ||
          kind == kUserRestored) &&
         GetField(entry, kRecord) >= 1;
}

}  // namespace

// Takes bytes in pieces of any size and ends in the same state as if they had come in one call.
// Example: 5 bytes, then 6. The first call leaves 5 pending; the second adds 3 to complete a word,
// mixes it, and leaves the last 3 pending.
void FeedDigest(JournalDigest& digest, const uint8_t* bytes, int64_t count) {
  digest.Length += static_cast<uint64_t>(count);
  while (count > 0 && digest.PendingCount > 0) {
    digest.Pending[digest.PendingCount++] = *bytes++;
    --count;
    if (digest.PendingCount == 8) {
      uint64_t word;
      std::memcpy(&word, digest.Pending, 8);
      digest.Hash = Mix(digest.Hash, word);
      digest.PendingCount = 0;
    }
  }
  for (; count >= 8; count -= 8, bytes += 8) {
    uint64_t word;
    // Copied instead of read through a cast pointer, because bytes may start at any alignment.
    std::memcpy(&word, bytes, 8);
    digest.Hash = Mix(digest.Hash, word);
  }
  // Fewer than 8 bytes are left here, and nothing is pending.
  for (; count > 0 && digest.PendingCount < 8; --count) {
    digest.Pending[digest.PendingCount++] = *bytes++;
  }
}

// Works on a copy of the hash, so the digest can be fed further afterwards.
uint64_t DigestValue(const JournalDigest& digest) {
  uint64_t hash = digest.Hash;
  // The added 0x100 keeps a leftover zero byte from being mixed as a plain zero word: it goes in
  // as 0x100, and 0xFF as 0x1FF.
  for (int i = 0; i < digest.PendingCount; ++i) hash = Mix(hash, 0x100u | digest.Pending[i]);
  hash = Mix(hash, digest.Length);
  // The finish of a 64-bit mixer, so that every input bit reaches every output bit.
  hash ^= hash >> 33;
  hash *= 0xC4CEB9FE1A85EC53ULL;
  hash ^= hash >> 33;
  return hash;
}

uint64_t DigestOfBytes(const uint8_t* bytes, int64_t count) {
  JournalDigest digest;
  FeedDigest(digest, bytes, count);
  return DigestValue(digest);
}

std::string JournalFileName() {
  return DataFile("tpurg.jnl");
}

std::string NewJournalFileName() {
  return JournalFileName() + ".new";
}

JournalHeaderBuffer EncodeJournalHeader(const PairIdentity& pair, const std::string& made_at,
                                        int16_t state) {
  using namespace journal_header;
  JournalHeaderBuffer header;
  SetField(header, kMagic, kMagicText);
  SetField(header, kVersion, kCurrentVersion);
  SetField(header, kState, state);
  SetField(header, kUserRecordLength, int16_t{user_record::kLength});
  SetField(header, kMailRecordLength, int16_t{mail_record::kLength});
  SetField(header, kMadeAt, made_at);
  SetField(header, kUserBackupLength, pair.UserLength);
  SetField(header, kUserBackupDigest, static_cast<int64_t>(pair.UserDigest));
  SetField(header, kMailBackupLength, pair.MailLength);
  SetField(header, kMailBackupDigest, static_cast<int64_t>(pair.MailDigest));
  SealHeader(header);
  return header;
}

// count must fit the space kept for the record's bytes. Entries that only name a user pass null
// and 0, and the copy is then skipped. The checksum is set last because it covers the fields
// before it.
JournalEntryBuffer EncodeJournalEntry(char kind, uint32_t batch, int64_t number, int64_t record,
                                      int32_t user_number, int16_t flag_before,
                                      const uint8_t* bytes, int count) {
  using namespace journal_entry;
  JournalEntryBuffer entry;
  entry.Bytes[kKind.Offset] = static_cast<uint8_t>(kind);
  SetField(entry, kBatch, static_cast<int32_t>(batch));
  SetField(entry, kNumber, number);
  SetField(entry, kRecord, record);
  SetField(entry, kUserNumber, user_number);
  SetField(entry, kFlagBefore, flag_before);
  if (count > 0) std::memcpy(entry.data() + kRecordBytes.Offset, bytes, static_cast<size_t>(count));
  SetField(entry, kChecksum, static_cast<int64_t>(DigestOfBytes(entry.data(), kChecksum.Offset)));
  return entry;
}

// Writes a journal that holds only a header, under the .new name, so the journal under the plain
// name is not written here. The header carries the lengths and digests of the backup pair it
// belongs to. It is synced before the file is closed.
void CreateNewJournal(const PairIdentity& pair, uint32_t permissions) {
  const int16_t number = platform::LowestFreeFileNumber();
  platform::CreateNewFile(NewJournalFileName(), number, JournalFileName(), permissions);
  const JournalHeaderBuffer header =
      EncodeJournalHeader(pair, MadeAtText(), journal_header::kInUse);
  platform::PutBytes(number, 1, header.data(), header.kLength);
  platform::SyncFile(number);
  platform::CloseFile(number);
}

void OpenJournalForRun() {
  TracedOpen(JournalFileName(), platform::FileMode::kBinary, TracedAccess::kAny, kJournalFileNumber,
             0, platform::LinkRule::kNever);
  // Numbering starts afresh, so the file opened here must hold its header and no entries;
  // otherwise new entries would carry numbers that do not match their slots.
  Shared.Purge.Journal = JournalWriter{};
  Shared.Purge.Journal.Open = true;
  Shared.Purge.Journal.Length = platform::FileLength(kJournalFileNumber);
}

// Marks the journal as retired by rewriting its header in place; the entries stay as they are.
// Only the first call in a run does anything. A missing, unsound or already retired journal is
// left as it is.
void RetireJournal() {
  if (Shared.Purge.JournalRetiredThisRun) return;
  Shared.Purge.JournalRetiredThisRun = true;
  const std::string name = JournalFileName();
  if (!platform::DosNameFound(name)) return;
  const int16_t number = platform::LowestFreeFileNumber();
  TracedOpen(name, platform::FileMode::kBinary, TracedAccess::kAny, number, 0,
             platform::LinkRule::kNever);
  JournalHeaderBuffer header;
  platform::GetBytes(number, 1, header.data(), header.kLength);
  if (HeaderIsSound(header, nullptr) &&
      GetField(header, journal_header::kState) == journal_header::kInUse) {
    const JournalHeaderBuffer before = header;
    SetField(header, journal_header::kState, journal_header::kRetired);
    SealHeader(header);
    platform::PutBytes(number, 1, header.data(), header.kLength, before.data());
    platform::SyncFile(number);
  }
  platform::CloseFile(number);
}

// Called before the flag is written: bytes must still hold the old record, since the flag's former
// value is decoded from them. Nothing is synced here, so the flag may go to the mail file only
// after JournalUsersToBeFreed has closed the batch.
void JournalFlagToBeWritten(int64_t record, int32_t owner, const uint8_t* bytes) {
  if (!Shared.Purge.Journal.Open || Shared.Purge.Journal.Failed) return;
  Append(journal_entry::kMailFlagged, record, owner,
         coding::DecodeFixed16(bytes + mail_record::kDeleted.Offset), bytes, mail_record::kLength);
  // A large group's flags go out as they come; the batch is synced as one.
  if (Shared.Purge.Journal.Pending.size() >= kWriteBytes) WritePending();
}

// Closes the batch that the group's flags began, so flags and users become durable together. Once
// it returns, the caller may write the flags and free the slots.
void JournalUsersToBeFreed(const std::vector<UserToBeFreed>& users) {
  if (!Shared.Purge.Journal.Open) return;
  // No slot is freed that the journal cannot name.
  if (Shared.Purge.Journal.Failed) platform::RaiseFailedWrite();
  for (const UserToBeFreed& user : users) {
    Append(journal_entry::kUserRemoved, user.Record, static_cast<int32_t>(user.Record), 0,
           user.Bytes->data(), user_record::kLength);
    if (Shared.Purge.Journal.Pending.size() >= kWriteBytes) WritePending();
  }
  FinishBatch();
}

// Takes back removals that were journaled but not carried out. The records must already have been
// named through JournalUsersToBeFreed, or ReadJournal refuses the whole journal.
void JournalUsersNotFreed(const std::vector<int64_t>& records) {
  if (!Shared.Purge.Journal.Open || Shared.Purge.Journal.Failed || records.empty()) return;
  for (const int64_t record : records) {
    Append(journal_entry::kUserKept, record, static_cast<int32_t>(record), 0, nullptr, 0);
  }
  FinishBatch();
}

// For a flag that comes up after its group's batch was closed: it becomes a batch of its own,
// synced at once. A failure is returned instead of raised, and false means the flag must not be
// written. True also comes back when no journal is open.
bool JournalLateFlagToBeWritten(int64_t record, int32_t owner, const uint8_t* bytes) {
  if (!Shared.Purge.Journal.Open) return true;
  if (Shared.Purge.Journal.Failed) return false;
  Append(journal_entry::kMailFlagged, record, owner,
         coding::DecodeFixed16(bytes + mail_record::kDeleted.Offset), bytes, mail_record::kLength);
  const bool written = platform::TryPutBytes(
      kJournalFileNumber, Shared.Purge.Journal.Length + 1, Shared.Purge.Journal.Pending.data(),
      static_cast<int64_t>(Shared.Purge.Journal.Pending.size()));
  if (written)
    Shared.Purge.Journal.Length += static_cast<int64_t>(Shared.Purge.Journal.Pending.size());
  // Cleared after a failure too, so that a later write cannot carry these entries along.
  Shared.Purge.Journal.Pending.clear();
  if (!written || !platform::TrySyncFile(kJournalFileNumber)) {
    // Nothing more goes to a journal that failed: a later batch behind a
    // torn one would read as damage.
    Shared.Purge.Journal.Failed = true;
    return false;
  }
  ++Shared.Purge.Journal.Batches;
  return true;
}

namespace {

// The header's fields, once it proved sound.
bool ReadJournalHeader(const uint8_t* bytes, int64_t length, JournalReading& reading) {
  if (length < journal_header::kLength) {
    reading.Damage = length == 0 ? "it is empty" : "it is shorter than its header";
    return false;
  }
  JournalHeaderBuffer header;
  std::memcpy(header.data(), bytes, header.kLength);
  if (!HeaderIsSound(header, &reading.Damage)) return false;
  reading.Retired = GetField(header, journal_header::kState) == journal_header::kRetired;
  reading.MadeAt = GetField(header, journal_header::kMadeAt);
  reading.Pair.UserLength = GetField(header, journal_header::kUserBackupLength);
  reading.Pair.UserDigest =
      static_cast<uint64_t>(GetField(header, journal_header::kUserBackupDigest));
  reading.Pair.MailLength = GetField(header, journal_header::kMailBackupLength);
  reading.Pair.MailDigest =
      static_cast<uint64_t>(GetField(header, journal_header::kMailBackupDigest));
  return true;
}

// What the entries told so far, in the order they were read.
struct EntryScan {
  // Ordered by record number, so ReadJournal hands the users out in ascending order whatever order
  // they were removed in.
  std::map<int64_t, JournaledUser> Users;
  // The last flag this journal names for each of an owner's records.
  std::unordered_map<int32_t, std::map<int64_t, JournaledMail>> Mail;
  int64_t FirstBad = -1;  // index of the first entry that is not whole
  uint32_t Batch = 0;     // the batch of the last whole entry before it
  uint32_t LatestAfterBad = 0;
};

// Takes one whole entry; "" or why the journal cannot be used.
std::string TakeEntry(const JournalEntryBuffer& entry, EntryScan& scan) {
  using namespace journal_entry;
  const int64_t record = GetField(entry, kRecord);
  const int32_t user = GetField(entry, kUserNumber);
  switch (static_cast<char>(entry.Bytes[kKind.Offset])) {
    case kUserRemoved: {
      // A user's number is the record number, so both fields must agree, as JournalUsersToBeFreed
      // writes them.
      if (scan.Users.count(record) || user != record) return "names a user removed twice";
      JournaledUser& u = scan.Users[record];
      u.Record = record;
      std::memcpy(u.Bytes.data(), entry.data() + kRecordBytes.Offset, user_record::kLength);
      return "";
    }
    case kMailFlagged: {
      JournaledMail m;
      m.Record = record;
      m.FlagBefore = GetField(entry, kFlagBefore);
      std::memcpy(m.Bytes.data(), entry.data() + kRecordBytes.Offset, mail_record::kLength);
      // Kept by owner without asking whether the owner was removed, because a group's flags stand
      // in the journal before its users do.
      scan.Mail[user][record] = m;
      return "";
    }
    case kUserKept:
    case kUserRestored: {
      const auto it = scan.Users.find(record);
      if (it == scan.Users.end()) return "names a user no earlier entry removed";
      (entry.Bytes[kKind.Offset] == kUserKept ? it->second.Kept : it->second.Restored) = true;
      return "";
    }
  }
  return "";
}

}  // namespace

// Reads the entries up to the first one that is not whole; those behind it serve only to judge
// whether that one is a torn write or damage. A Damage text in the result means the journal cannot
// be used, and then no users are given.
JournalReading ReadJournal(const uint8_t* bytes, int64_t length) {
  JournalReading reading;
  if (!ReadJournalHeader(bytes, length, reading)) return reading;

  using namespace journal_entry;
  const int64_t slots = (length - journal_header::kLength) / kLength;
  EntryScan scan;
  auto refuse = [&](int64_t number, const std::string& why) {
    reading.Damage = "entry " + std::to_string(number) + " " + why;
    reading.Users.clear();
    return reading;
  };
  JournalEntryBuffer entry;
  for (int64_t i = 0; i < slots; ++i) {
    std::memcpy(entry.data(), bytes + journal_header::kLength + i * kLength, kLength);
    const int64_t number = i + 1;
    const bool whole = EntryIsWhole(entry, number);
    const uint32_t its_batch = static_cast<uint32_t>(GetField(entry, kBatch));
    if (scan.FirstBad >= 0) {
      if (whole) scan.LatestAfterBad = std::max(scan.LatestAfterBad, its_batch);
      continue;
    }
    if (!whole) {
      scan.FirstBad = i;
      continue;
    }
    // Batch numbers may repeat or rise from one entry to the next, but not fall.
    if (its_batch < scan.Batch) {
      return refuse(number, "comes from an earlier batch than the one before it");
    }
    scan.Batch = its_batch;
    if (const std::string why = TakeEntry(entry, scan); !why.empty()) return refuse(number, why);
    reading.Entries = number;
  }
  const bool partial = (length - journal_header::kLength) % kLength != 0;
  reading.TornTail = scan.FirstBad >= 0 || partial;
  // A power cut tears only the batch being written when it came: a whole
  // entry two batches on shows that the bad one had been on the disk.
  if (scan.FirstBad >= 0 && scan.LatestAfterBad >= scan.Batch + 2) {
    return refuse(scan.FirstBad + 1, "is damaged");
  }
  reading.LastBatch = scan.Batch;
  reading.SoundLength = journal_header::kLength + reading.Entries * kLength;
  for (auto& [record, user] : scan.Users) {
    // Flags whose owner has no removal entry are dropped. A batch torn between its flags and its
    // users leaves such entries, and its flags were not yet allowed into the mail file.
    if (const auto it = scan.Mail.find(static_cast<int32_t>(record)); it != scan.Mail.end()) {
      for (auto& [mail_record, m] : it->second) user.Mail.push_back(m);
    }
    reading.Users.push_back(std::move(user));
  }
  return reading;
}

// Takes a reading without Damage and carries on behind its last sound entry: after 7 sound entries
// the next one is number 8 and lands in slot 8.
void OpenJournalForRestore(const JournalReading& reading) {
  TracedOpen(JournalFileName(), platform::FileMode::kBinary, TracedAccess::kAny, kJournalFileNumber,
             0, platform::LinkRule::kNever);
  Shared.Purge.Journal = JournalWriter{};
  Shared.Purge.Journal.Open = true;
  Shared.Purge.Journal.Entries = reading.Entries;
  Shared.Purge.Journal.Batches = reading.LastBatch;
  Shared.Purge.Journal.Length = reading.SoundLength;
  // A journal the host lets us only read would stop the run after the first
  // users were put back: stop before instead.
  if (platform::GrantedAccess(kJournalFileNumber) == platform::FileAccess::kRead) {
    platform::RaiseFileError(platform::FileError::kPermissionDenied, JournalFileName());
  }
  // Cuts off a torn tail before anything is added. Say slot 8 is bad and slot 9 holds a whole
  // entry of the same torn batch: a new entry in slot 8 would make the old one in slot 9 count as
  // sound again.
  if (platform::FileLength(kJournalFileNumber) != reading.SoundLength) {
    platform::TruncateFile(kJournalFileNumber, reading.SoundLength);
    platform::SyncFile(kJournalFileNumber);
  }
}

// Marks users as put back, in a synced batch of their own. Each record must have a removal entry
// earlier in this journal, or the next ReadJournal refuses it.
void JournalUsersRestored(const std::vector<int64_t>& records) {
  if (!Shared.Purge.Journal.Open || records.empty()) return;
  for (const int64_t record : records) {
    Append(journal_entry::kUserRestored, record, static_cast<int32_t>(record), 0, nullptr, 0);
  }
  FinishBatch();
}

}  // namespace tarn
