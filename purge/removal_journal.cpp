/*
 * Keeps a journal of the user slots and mail flags a purge is about to change, and reads it back
 * so that they can be restored. The writing side gathers fixed-length entries in a JournalWriter
 * and puts them behind the header in numbered batches, which version 2 closes with a seal. The
 * reading side proves the header, entries and seals before it hands out users in a JournalReading.
 * That reading also gives OpenJournalToAppend the counts from which writing goes on. An entry's
 * number, its batch and its place in the file must agree on both sides.
 */
#include "tarn/purge/removal_journal.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <unordered_map>

#include "tarn/general/configured_file.h"
#include "tarn/general/traced_file.h"
#include "tarn/platform/clock.h"
#include "tarn/platform/dos_files.h"
#include "tarn/platform/dos_names.h"
#include "tarn/purge/mail_flag.h"

namespace tarn {

namespace {

// Both steps can be undone, so for the same word two different hashes stay different. The
// multiplication carries bits upwards only; the shift brings the high half back down for the next
// round.
uint64_t Mix(uint64_t hash, uint64_t word) {
  hash = (hash ^ word) * 0xFF51AFD7ED558CCDULL;
  return hash ^ (hash >> 32);
}

// Entries are gathered into writes of about this size.
constexpr size_t kWriteBytes = 1 << 20;

// Counts the entry at once, before it is on the disk. The digest takes the entry with its
// checksum, in the order written, which is how ReadSealedEntries builds it again.
void PushEntry(JournalWriter& journal, const JournalEntryBuffer& entry) {
  journal.Pending.insert(journal.Pending.end(), entry.Bytes.begin(), entry.Bytes.end());
  FeedDigest(journal.BatchDigest, entry.data(), entry.kLength);
  ++journal.Entries;
}

// Writes the pending entries at the append position.
bool WritePending(JournalWriter& journal, int16_t number, bool try_only) {
  if (journal.Pending.empty()) return true;
  const int64_t count = static_cast<int64_t>(journal.Pending.size());
  // Length moves on only after a write that went through, so it remains the append position; file
  // positions count from 1, hence Length + 1. A failed try drops the pending bytes although
  // Entries has counted them, so the writer cannot simply carry on afterwards;
  // JournalLateFlagToBeWritten then sets Failed.
  if (try_only) {
    const bool written =
        platform::TryPutBytes(number, journal.Length + 1, journal.Pending.data(), count);
    journal.Pending.clear();
    if (!written) return false;
  } else {
    platform::PutBytes(number, journal.Length + 1, journal.Pending.data(), count);
    journal.Pending.clear();
  }
  journal.Length += count;
  return true;
}

// With try_only a failure comes back as false; otherwise the answer is true whenever the plain
// call returns.
bool Sync(int16_t number, bool try_only) {
  if (try_only) return platform::TrySyncFile(number);
  platform::SyncFile(number);
  return true;
}

// The batch is on the disk, then its seal: only now may what it describes
// be done.
bool FinishBatch(JournalWriter& journal, int16_t number, bool try_only) {
  // An empty batch gets no seal and uses up no batch number. BatchFirst stands past Entries
  // exactly when nothing was added since the last batch.
  if (journal.BatchFirst > journal.Entries) return true;
  if (!WritePending(journal, number, try_only) || !Sync(number, try_only)) return false;
  if (journal.Version >= 2) {
    // The seal is an entry too: with entries 5 to 7 in the batch it gets number 8 and a count of 7
    // - 5 + 1 = 3. The digest value is taken before PushEntry feeds the seal into the same running
    // digest, so it covers the batch's entries alone. The sync before it keeps a seal from
    // reaching the disk ahead of the entries it vouches for.
    const JournalEntryBuffer seal = EncodeJournalSeal(journal.Batches + 1, journal.Entries + 1,
                                                      journal.Entries - journal.BatchFirst + 1,
                                                      DigestValue(journal.BatchDigest));
    PushEntry(journal, seal);
    if (!WritePending(journal, number, try_only) || !Sync(number, try_only)) return false;
  }
  // Reached only when the writes and syncs went through; after a failed try the batch number and
  // its first entry stay as they were.
  ++journal.Batches;
  journal.BatchFirst = journal.Entries + 1;
  journal.BatchDigest = JournalDigest{};
  return true;
}

std::string MadeAtText() {
  const platform::LocalTime t = platform::CurrentLocalTime();
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.Year, t.Month, t.Day, t.Hour,
                t.Minute, t.Second);
  return text;
}

bool HeaderIsSound(const JournalHeaderBuffer& header, std::string* damage) {
  using namespace journal_header;
  const char* fault = nullptr;
  // The checksum is tested before the version, the record lengths and the state, so those are
  // judged on bytes that still are as written. The damage pointer may be null, as in
  // RetireJournal, when just the answer matters.
  if (GetField(header, kMagic) != kMagicText) {
    fault = "it is no removal journal";
  } else if (static_cast<uint64_t>(GetField(header, kChecksum)) !=
             DigestOfBytes(header.data(), kChecksum.Offset)) {
    fault = "its header is damaged";
  } else if (GetField(header, kVersion) != kCurrentVersion &&
             GetField(header, kVersion) != kFirstVersion) {
    fault = "it was written by another version of tpurg";
  } else if (GetField(header, kUserRecordLength) != user_record::kLength ||
             GetField(header, kMailRecordLength) != mail_record::kLength ||
             (GetField(header, kState) != kInUse && GetField(header, kState) != kRetired)) {
    fault = "its header is damaged";
  }
  if (fault != nullptr && damage != nullptr) *damage = fault;
  return fault == nullptr;
}

// Must run after the last change to a field, since the checksum covers the header bytes that lie
// before it. RetireJournal therefore calls it again once it has changed the state.
void SealHeader(JournalHeaderBuffer& header) {
  SetField(header, journal_header::kChecksum,
           static_cast<int64_t>(DigestOfBytes(header.data(), journal_header::kChecksum.Offset)));
}

// An entry as it was written: its checksum holds, it sits where its number
// says and is of a kind its layout version knows; nothing else is judged yet.
bool EntryIsWhole(const JournalEntryBuffer& entry, int64_t number, int16_t version) {
  using namespace journal_entry;
  if (static_cast<uint64_t>(GetField(entry, kChecksum)) !=
      DigestOfBytes(entry.data(), kChecksum.Offset)) {
    return false;
  }
  const char kind = static_cast<char>(entry.Bytes[kKind.Offset]);
  // The four kinds behind the version test do not exist in a version 1 journal, so one found there
  // makes its entry count as damaged.
  const bool known = kind == kUserRemoved || kind == kMailFlagged || kind == kUserKept ||
                     kind == kUserRestored ||
                     (version >= 2 && (kind == kBatchSealed || kind == kSlotsOnDisk ||
                                       kind == kSlotPutBack || kind == kTearPassedOver));
  // The number catches a sound entry in the wrong place: entry 5 copied to place 6 would still
  // pass its checksum.
  return known && GetField(entry, kNumber) == number && GetField(entry, kBatch) >= 1 &&
         GetField(entry, kRecord) >= 1;
}

}  // namespace

// The result does not depend on how the bytes are split between calls. Fed 5 bytes and then 6, the
// digest holds 5 pending, takes 3 more to mix one full word and leaves 3 pending, just as a single
// call with 11 bytes does.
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
    std::memcpy(&word, bytes, 8);
    digest.Hash = Mix(digest.Hash, word);
  }
  // Fewer than 8 bytes are left here, and nothing is pending.
  for (; count > 0 && digest.PendingCount < 8; --count) {
    digest.Pending[digest.PendingCount++] = *bytes++;
  }
}

// Works on a copy of the hash, so the digest can be fed further afterwards. Leftover bytes go in
// with bit 8 set, so a leftover zero byte is mixed as 0x100 and differs from no byte. The total
// length is mixed in as well.
uint64_t DigestValue(const JournalDigest& digest) {
  uint64_t hash = digest.Hash;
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

// The record lengths are stored so that HeaderIsSound can refuse a journal whose entries hold
// records of another size. The digests are cast to signed for their fields, and ReadJournalHeader
// casts them back to the same bits.
JournalHeaderBuffer EncodeJournalHeader(const PairIdentity& pair, const std::string& made_at,
                                        int16_t state, int16_t version) {
  using namespace journal_header;
  JournalHeaderBuffer header;
  SetField(header, kMagic, kMagicText);
  SetField(header, kVersion, version);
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

// The count must not exceed the entry's room for record bytes; a count of 0 skips the copy, so the
// pointer may then be null. The checksum goes in last because it covers the bytes before it.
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

// A seal fills an entry's place and carries a kind, batch and number like the others, so
// EntryIsWhole can test it the same way. The entry count leaves out the seal itself.
JournalEntryBuffer EncodeJournalSeal(uint32_t batch, int64_t number, int64_t entry_count,
                                     uint64_t batch_digest) {
  using namespace journal_seal;
  JournalEntryBuffer seal;
  seal.Bytes[kKind.Offset] = static_cast<uint8_t>(journal_entry::kBatchSealed);
  SetField(seal, kBatch, static_cast<int32_t>(batch));
  SetField(seal, kNumber, number);
  SetField(seal, kEntryCount, entry_count);
  SetField(seal, kBatchDigest, static_cast<int64_t>(batch_digest));
  SetField(seal, kChecksum, static_cast<int64_t>(DigestOfBytes(seal.data(), kChecksum.Offset)));
  return seal;
}

void AddJournalEntry(JournalWriter& journal, char kind, int64_t record, int32_t user,
                     int16_t flag_before, const uint8_t* bytes, int count) {
  // Holds only for the first entry of the first batch after a tear. If entries 5 and 6 were torn,
  // entry 7 becomes a kTearPassedOver entry with record 5, and the caller's entry gets number 8.
  // Without it ReadSealedEntries would count 5 and 6 into the new batch and refuse the journal at
  // its seal, or sooner.
  if (journal.BatchFirst > journal.Entries && journal.TearFrom > 0) {
    PushEntry(journal, EncodeJournalEntry(journal_entry::kTearPassedOver, journal.Batches + 1,
                                          journal.Entries + 1, journal.TearFrom, 0, 0, nullptr, 0));
    journal.TearFrom = 0;
  }
  PushEntry(journal, EncodeJournalEntry(kind, journal.Batches + 1, journal.Entries + 1, record,
                                        user, flag_before, bytes, count));
}

void FinishJournalBatch(JournalWriter& journal, int16_t number) {
  FinishBatch(journal, number, false);
}

bool TryFinishJournalBatch(JournalWriter& journal, int16_t number) {
  return FinishBatch(journal, number, true);
}

void JournalSlotsOnDisk(JournalWriter& journal, int16_t number) {
  if (!journal.Open || journal.Failed || journal.Version < 2 || journal.Batches == 0) return;
  // The record field names the last finished batch, while the entry itself belongs to the next
  // one; TakeSealedBatch checks that the two are one apart. On reading, the entry marks the users
  // named before it, so their slots must be on the disk before this call.
  AddJournalEntry(journal, journal_entry::kSlotsOnDisk, journal.Batches, 0, 0, nullptr, 0);
  FinishJournalBatch(journal, number);
}

// Leaves a synced file with a header and no entries under the .new name. OpenJournalForRun opens
// the plain name, so the new file must have taken that name by then.
void CreateNewJournal(const PairIdentity& pair, uint32_t permissions) {
  const int16_t number = platform::LowestFreeFileNumber();
  platform::CreateNewFile(NewJournalFileName(), number, JournalFileName(), permissions);
  const JournalHeaderBuffer header =
      EncodeJournalHeader(pair, MadeAtText(), journal_header::kInUse);
  platform::PutBytes(number, 1, header.data(), header.kLength);
  platform::SyncFile(number);
  platform::CloseFile(number);
}

void OpenJournalForRun(JournalWriter& journal) {
  TracedOpen(JournalFileName(), platform::FileMode::kBinary, TracedAccess::kAny, kJournalFileNumber,
             0, platform::LinkRule::kNever);
  // The writer starts from its defaults and takes just the length from the file, which suits a
  // journal that holds only its header. One with entries needs the counts that OpenJournalToAppend
  // takes from a reading.
  journal = JournalWriter{};
  journal.Open = true;
  journal.Version = journal_header::kCurrentVersion;
  journal.Length = platform::FileLength(kJournalFileNumber);
}

void RetireJournal(bool& retired_this_run) {
  if (retired_this_run) return;
  // Set before the work, so later calls in the run do nothing, even when no journal was found or a
  // file call failed.
  retired_this_run = true;
  const std::string name = JournalFileName();
  if (!platform::DosNameFound(name)) return;
  const int16_t number = platform::LowestFreeFileNumber();
  TracedOpen(name, platform::FileMode::kBinary, TracedAccess::kAny, number, 0,
             platform::LinkRule::kNever);
  JournalHeaderBuffer header;
  platform::GetBytes(number, 1, header.data(), header.kLength);
  // A header that is not sound stays as it is: sealing it anew would make the damage pass as
  // sound. One already retired needs no write.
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

// Must be called before the flag is written, while the bytes still hold the old flag, because
// MailFlagOf reads the value to restore from them. A failed journal is passed over quietly here,
// whereas JournalUserToBeFreed raises an error.
void JournalFlagToBeWritten(JournalWriter& journal, int64_t record, int32_t owner,
                            const uint8_t* bytes) {
  if (!journal.Open || journal.Failed) return;
  AddJournalEntry(journal, journal_entry::kMailFlagged, record, owner, MailFlagOf(bytes), bytes,
                  mail_record::kLength);
  // A large group's flags go out as they come; the batch is synced as one.
  if (journal.Pending.size() >= kWriteBytes) {
    // These bytes go out without a sync or a seal. If the run ends before the batch is finished,
    // they read as a torn tail, of which only whole mail flag entries are used.
    WritePending(journal, kJournalFileNumber, false);
  }
}

// The entry may still be in memory or unsealed when this returns, so no slot may be freed before
// FinishUsersToBeFreed has returned. The user number is the record number, and TakeEntry refuses
// an entry where they differ.
void JournalUserToBeFreed(JournalWriter& journal, int64_t record, const UserRecordBuffer& bytes) {
  if (!journal.Open) return;
  // No slot is freed that the journal cannot name.
  if (journal.Failed) platform::RaiseFailedWrite();
  AddJournalEntry(journal, journal_entry::kUserRemoved, record, static_cast<int32_t>(record), 0,
                  bytes.data(), user_record::kLength);
  if (journal.Pending.size() >= kWriteBytes) WritePending(journal, kJournalFileNumber, false);
}

// Closes the batch with the queued users, together with flags queued since the last finished
// batch. It raises an error on a failed journal, so the caller does not get as far as freeing a
// slot.
void FinishUsersToBeFreed(JournalWriter& journal) {
  if (!journal.Open) return;
  if (journal.Failed) platform::RaiseFailedWrite();
  FinishJournalBatch(journal, kJournalFileNumber);
}

// Takes back earlier removals without rewriting them: on reading, TakeEntry sets Kept on the user
// it already holds. The records must have been journaled as removed before, or the journal would
// be refused on reading.
void JournalUsersNotFreed(JournalWriter& journal, const std::vector<int64_t>& records) {
  if (!journal.Open || journal.Failed || records.empty()) return;
  for (const int64_t record : records) {
    AddJournalEntry(journal, journal_entry::kUserKept, record, static_cast<int32_t>(record), 0,
                    nullptr, 0);
  }
  FinishJournalBatch(journal, kJournalFileNumber);
}

// Finishes a batch for the one letter, so after true the flag may be written at once. True also
// comes back when no journal is open, as there is nothing to record. False means that the journal
// cannot be relied on to hold the letter.
bool JournalLateFlagToBeWritten(JournalWriter& journal, int64_t record, int32_t owner,
                                const uint8_t* bytes) {
  if (!journal.Open) return true;
  if (journal.Failed) return false;
  AddJournalEntry(journal, journal_entry::kMailFlagged, record, owner, MailFlagOf(bytes), bytes,
                  mail_record::kLength);
  if (!TryFinishJournalBatch(journal, kJournalFileNumber)) {
    // Nothing more goes to a journal that failed: a later batch behind a
    // torn one would read as damage.
    journal.Failed = true;
    return false;
  }
  return true;
}

namespace {

// The header's fields, once it proved sound.
bool ReadJournalHeader(const uint8_t* bytes, int64_t length, JournalReading& reading) {
  // Tested before the copy below, which reads a full header's worth of bytes.
  if (length < journal_header::kLength) {
    reading.Damage = length == 0 ? "it is empty" : "it is shorter than its header";
    return false;
  }
  JournalHeaderBuffer header;
  std::memcpy(header.data(), bytes, header.kLength);
  if (!HeaderIsSound(header, &reading.Damage)) return false;
  reading.Version = GetField(header, journal_header::kVersion);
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
  // Ordered by record number, which is what gives ReadJournal its users in record order.
  std::map<int64_t, JournaledUser> Users;
  // The last flag this journal names for each of an owner's records.
  std::unordered_map<int32_t, std::map<int64_t, JournaledMail>> Mail;
};

// Takes one whole entry of a sealed batch; "" or why the journal cannot be used.
std::string TakeEntry(const JournalEntryBuffer& entry, EntryScan& scan) {
  using namespace journal_entry;
  const int64_t record = GetField(entry, kRecord);
  const int32_t user = GetField(entry, kUserNumber);
  switch (static_cast<char>(entry.Bytes[kKind.Offset])) {
    case kUserRemoved: {
      // A second removal of the same record would leave two sets of bytes to put back, with
      // nothing to choose between them, so the journal is refused.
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
      // The owner is inside the record: an entry that names another user
      // would give the letter to them.
      if (GetField(m.Bytes, mail_record::kUserNumber) != user) {
        return "names user " + std::to_string(user) + " for mail record " + std::to_string(record) +
               ", which belongs to user " +
               std::to_string(GetField(m.Bytes, mail_record::kUserNumber));
      }
      if (MailFlagOf(m.Bytes.data()) != m.FlagBefore) {
        return "holds a deleted flag that is not the one it names";
      }
      scan.Mail[user][record] = m;
      return "";
    }
    case kUserKept:
    case kUserRestored:
    case kSlotPutBack: {
      // These kinds only mark a user already taken, so the kUserRemoved entry has to stand earlier
      // in the journal.
      const auto it = scan.Users.find(record);
      if (it == scan.Users.end()) return "names a user no earlier entry removed";
      const char kind = static_cast<char>(entry.Bytes[kKind.Offset]);
      (kind == kUserKept       ? it->second.Kept
       : kind == kUserRestored ? it->second.Restored
                               : it->second.PutBack) = true;
      return "";
    }
    case kSlotsOnDisk: {
      // Marks the users read up to here. Those removed by later entries stay unmarked until
      // another such entry follows.
      for (auto& [number, u] : scan.Users) u.SlotsOnDisk = true;
      return "";
    }
  }
  return "";
}

// The entry at place `n` (from 1).
JournalEntryBuffer EntryAt(const uint8_t* bytes, int64_t n) {
  // Entry 1 starts right behind the header. The place must lie wholly within the journal's bytes,
  // so callers stay within the count of whole places.
  JournalEntryBuffer entry;
  std::memcpy(entry.data(), bytes + journal_header::kLength + (n - 1) * journal_entry::kLength,
              journal_entry::kLength);
  return entry;
}

char KindOf(const JournalEntryBuffer& entry) {
  return static_cast<char>(entry.Bytes[journal_entry::kKind.Offset]);
}

// A version 1 journal: batches without seals, each entry to be whole.
std::string ReadFirstVersionEntries(const uint8_t* bytes, int64_t length, EntryScan& scan,
                                    JournalReading& reading) {
  using namespace journal_entry;
  const int64_t places = (length - journal_header::kLength) / kLength;
  uint32_t batch = 0;
  for (int64_t n = 1; n <= places; ++n) {
    const JournalEntryBuffer entry = EntryAt(bytes, n);
    // Without seals nothing tells a torn end from damage, so one entry that is not whole refuses
    // the journal, as does a part of an entry at the end.
    if (!EntryIsWhole(entry, n, journal_header::kFirstVersion)) {
      return "entry " + std::to_string(n) + " is damaged";
    }
    const uint32_t its_batch = static_cast<uint32_t>(GetField(entry, kBatch));
    // Entries of one batch share its number, and a jump forward is accepted too; only a step back
    // is refused.
    if (its_batch < batch) {
      return "entry " + std::to_string(n) + " comes from an earlier batch than the one before it";
    }
    batch = its_batch;
    if (const std::string why = TakeEntry(entry, scan); !why.empty()) {
      return "entry " + std::to_string(n) + " " + why;
    }
  }
  if ((length - journal_header::kLength) % kLength != 0) {
    return "entry " + std::to_string(places + 1) + " is cut short";
  }
  reading.Entries = places;
  reading.LastBatch = batch;
  return "";
}

// A journal of version 2: every batch up to the last seal must be whole and
// match its seal; after it comes at most one batch never sealed.
// The entries `first` to `seal` - 1 of sealed batch `batch`, taken into
// `scan`; "" or why they cannot be used.
std::string TakeSealedBatch(const uint8_t* bytes, int64_t first, int64_t seal, uint32_t batch,
                            EntryScan& scan) {
  using namespace journal_entry;
  // Runs after the seal has matched, so the scan takes nothing from a batch whose count or digest
  // is wrong.
  for (int64_t k = first; k < seal; ++k) {
    const JournalEntryBuffer taken = EntryAt(bytes, k);
    if (KindOf(taken) == kTearPassedOver) continue;
    // In batch 5 the entry must name batch 4, the last one finished when JournalSlotsOnDisk wrote
    // it.
    if (KindOf(taken) == kSlotsOnDisk &&
        GetField(taken, kRecord) != static_cast<int64_t>(batch) - 1) {
      return "entry " + std::to_string(k) + " finishes batches the journal does not hold";
    }
    if (const std::string why = TakeEntry(taken, scan); !why.empty()) {
      return "entry " + std::to_string(k) + " " + why;
    }
  }
  return "";
}

// A late flag is set once its batch is sealed, or, when the journal failed
// to take it, all the same: a flag the torn batch `batch` (from entry
// `first` on) names whole is judged with the user's other mail, so that a
// user put back never leaves it deleted. One set already reads as such; one
// never set, as back.
void TakeTornTailFlags(const uint8_t* bytes, int64_t places, int64_t first, uint32_t batch,
                       EntryScan& scan) {
  using namespace journal_entry;
  for (int64_t k = first; k <= places; ++k) {
    if (!EntryIsWhole(EntryAt(bytes, k), k, 2)) continue;
    const JournalEntryBuffer entry = EntryAt(bytes, k);
    if (KindOf(entry) != kMailFlagged || static_cast<uint32_t>(GetField(entry, kBatch)) != batch) {
      continue;
    }
    // A scratch scan lets TakeEntry run its checks on the letter without touching the real one. An
    // entry that fails them is skipped, and the journal stays usable.
    EntryScan tail;
    if (TakeEntry(entry, tail).empty()) {
      for (auto& [owner, records] : tail.Mail) {
        for (auto& [record, m] : records) scan.Mail[owner][record] = m;
      }
    }
  }
}

std::string ReadSealedEntries(const uint8_t* bytes, int64_t length, EntryScan& scan,
                              JournalReading& reading) {
  using namespace journal_entry;
  const int64_t places = (length - journal_header::kLength) / kLength;
  const auto is_whole = [&](int64_t n) { return EntryIsWhole(EntryAt(bytes, n), n, 2); };
  const auto say = [](int64_t n, const std::string& why) {
    return "entry " + std::to_string(n) + " " + why;
  };
  uint32_t batch = 1;       // the batch under way
  int64_t batch_first = 1;  // its first entry
  JournalDigest digest;
  int64_t n = 1;
  while (n <= places) {
    JournalEntryBuffer entry = EntryAt(bytes, n);
    if (!is_whole(n)) {
      // Only a batch never sealed may end so: no later entry of a later
      // batch nor any seal may stand behind it, unless a batch written
      // after the tear passes over it.
      int64_t m = n + 1;
      // Decides between a torn tail and damage. With batch 3 under way, later whole entries of
      // batch 3 may still be part of the same unsealed batch. A seal or an entry of batch 4 shows
      // that writing went on past this point, so the bad entry is damage.
      for (; m <= places; ++m) {
        if (!is_whole(m)) continue;
        const JournalEntryBuffer later = EntryAt(bytes, m);
        if (KindOf(later) == kTearPassedOver && GetField(later, kRecord) == batch_first &&
            static_cast<uint32_t>(GetField(later, kBatch)) == batch) {
          break;
        }
        if (KindOf(later) == kBatchSealed || KindOf(later) == kTearPassedOver ||
            static_cast<uint32_t>(GetField(later, kBatch)) != batch) {
          return say(n, "is damaged");
        }
      }
      // When the search ran to the end, batch_first still marks the start of the torn batch and is
      // used after the loop. Otherwise reading goes on at the entry that passes over the tear.
      if (m > places) break;
      n = m;
      entry = EntryAt(bytes, n);
    }
    if (static_cast<uint32_t>(GetField(entry, kBatch)) != batch) {
      return say(n, "does not belong to the batch it stands in");
    }
    switch (KindOf(entry)) {
      case kTearPassedOver:
        // The entries from batch_first on were of a batch never sealed.
        if (GetField(entry, kRecord) != batch_first || n == batch_first) {
          return say(n, "passes over a tear that is not there");
        }
        // The batch starts anew at this entry, which is then fed to the fresh digest below because
        // the writer counts it too. With entries 5 and 6 torn, the passing entry at 7 and one flag
        // at 8, the seal is entry 9 and counts 9 - 7 = 2.
        batch_first = n;
        digest = JournalDigest{};
        break;
      case kBatchSealed:
        // The digest is compared before the seal could be fed to it, and the continue below skips
        // the feeding, which matches what FinishBatch put into the seal.
        if (GetField(entry, journal_seal::kEntryCount) != n - batch_first ||
            static_cast<uint64_t>(GetField(entry, journal_seal::kBatchDigest)) !=
                DigestValue(digest)) {
          return say(n, "is a seal that does not match its batch");
        }
        if (const std::string why = TakeSealedBatch(bytes, batch_first, n, batch, scan);
            !why.empty()) {
          return why;
        }
        // Moves only at a good seal, so the sound length worked out in ReadJournal leaves a torn
        // tail out.
        reading.Entries = n;
        reading.LastBatch = batch;
        ++batch;
        batch_first = n + 1;
        digest = JournalDigest{};
        ++n;
        continue;
    }
    FeedDigest(digest, entry.data(), kLength);
    ++n;
  }
  const bool partial = (length - journal_header::kLength) % kLength != 0;
  // A mere part of an entry behind the last seal is a tear as well. In that case batch_first is
  // places + 1, the place the part begins to fill.
  if (batch_first <= places || partial) {
    reading.TornTail = true;
    reading.TornFrom = batch_first;
    TakeTornTailFlags(bytes, places, batch_first, batch, scan);
  }
  return "";
}

}  // namespace

// On damage the reading comes back with Damage set and no users, so a caller has to look at Damage
// before using the rest.
JournalReading ReadJournal(const uint8_t* bytes, int64_t length) {
  JournalReading reading;
  if (!ReadJournalHeader(bytes, length, reading)) return reading;
  EntryScan scan;
  const std::string damage = reading.Version == journal_header::kFirstVersion
                                 ? ReadFirstVersionEntries(bytes, length, scan, reading)
                                 : ReadSealedEntries(bytes, length, scan, reading);
  if (!damage.empty()) {
    reading.Damage = damage;
    return reading;
  }
  using namespace journal_entry;
  reading.SoundLength = journal_header::kLength + reading.Entries * kLength;
  // Rounded up to a full place: with 8 whole entries and part of a ninth, places is 9 and the next
  // entry becomes number 10. The part stays in the file, fails its check on the next reading, and
  // is skipped through the kTearPassedOver entry.
  const int64_t places = (length - journal_header::kLength + kLength - 1) / kLength;
  reading.AppendAt = journal_header::kLength + places * kLength;
  for (auto& [record, user] : scan.Users) {
    // Letters find their user through the owner's number. Flags of owners whom no accepted entry
    // removed are left out of the reading.
    if (const auto it = scan.Mail.find(static_cast<int32_t>(record)); it != scan.Mail.end()) {
      for (auto& [mail_record, m] : it->second) user.Mail.push_back(m);
    }
    reading.Users.push_back(std::move(user));
  }
  return reading;
}

void OpenJournalToAppend(JournalWriter& journal, const JournalReading& reading) {
  TracedOpen(JournalFileName(), platform::FileMode::kBinary, TracedAccess::kAny, kJournalFileNumber,
             0, platform::LinkRule::kNever);
  journal = JournalWriter{};
  journal.Open = true;
  journal.Version = reading.Version;
  journal.Length = reading.AppendAt;
  // Torn places are counted too, so the next entry's number agrees with where it lies, as
  // EntryIsWhole demands.
  journal.Entries = (reading.AppendAt - journal_header::kLength) / journal_entry::kLength;
  // The next batch is numbered one higher, which is the number ReadSealedEntries expects after the
  // last seal.
  journal.Batches = reading.LastBatch;
  journal.BatchFirst = journal.Entries + 1;
  if (reading.TornTail) {
    // The torn batch keeps its number; the batch after it passes over it.
    journal.Batches = static_cast<uint32_t>(reading.LastBatch);
    journal.TearFrom = reading.TornFrom;
  }
}

// The reset also drops entries still pending, so a batch under way has to be finished before this
// call.
void CloseJournal(JournalWriter& journal) {
  platform::CloseFile(kJournalFileNumber);
  journal = JournalWriter{};
}

void OpenJournalForRestore(JournalWriter& journal, const JournalReading& reading) {
  OpenJournalToAppend(journal, reading);
  // A journal the host lets us only read would stop the run after the first
  // users were put back: stop before instead.
  if (platform::GrantedAccess(kJournalFileNumber) == platform::FileAccess::kRead) {
    platform::RaiseFileError(platform::FileError::kPermissionDenied, JournalFileName());
  }
}

// A version 1 journal gets no such entry, because EntryIsWhole would refuse the kind there and
// with it the journal. The records must be users that the journal names as removed.
void JournalSlotsPutBack(JournalWriter& journal, const std::vector<int64_t>& records) {
  if (!journal.Open || records.empty() || journal.Version < 2) return;
  for (const int64_t record : records) {
    AddJournalEntry(journal, journal_entry::kSlotPutBack, record, static_cast<int32_t>(record), 0,
                    nullptr, 0);
  }
  FinishJournalBatch(journal, kJournalFileNumber);
}

// Written to journals of both versions, since both know kUserRestored; in version 1 the batch is
// synced without a seal. TakeEntry then sets Restored on the user and keeps the bytes from the
// earlier removal entry.
void JournalUsersRestored(JournalWriter& journal, const std::vector<int64_t>& records) {
  if (!journal.Open || records.empty()) return;
  for (const int64_t record : records) {
    AddJournalEntry(journal, journal_entry::kUserRestored, record, static_cast<int32_t>(record), 0,
                    nullptr, 0);
  }
  FinishJournalBatch(journal, kJournalFileNumber);
}

}  // namespace tarn
