#include "purge/mail_flagging.h"

#include <algorithm>
#include <cstring>

#include "general/configured_file.h"
#include "general/text.h"
#include "general/traced_file.h"
#include "platform/dos_files.h"
#include "purge/file_numbers.h"
#include "purge/mail_index.h"
#include "purge/removal_journal.h"
#include "purge/user_set.h"
#include "purge/write_behind.h"
#include "records/coding.h"
#include "records/shared_data.h"

namespace tarn {

std::string MailFileName() {
  return ConfiguredFileName(paths_record::kMailDirectory, "email.dat");
}

namespace {

// Candidates closer than this are read with one read, the records between
// them included: a few kilobytes more cost less than another system call.
constexpr int64_t kJoinGapRecords = 7;
// Records per read where a pass judges what it read and writes flags right
// after: about 64 KiB, read a moment before the writes it decides.
constexpr int64_t kMaxRecordsPerRead = 112;

// Records per read of the pass over the whole file, which only looks: about
// a mebibyte.
constexpr int64_t kPassRecords = 1800;
// Mail that arrives while the pass runs is looked at in a few more rounds.
constexpr int kPassRounds = 4;

const uint8_t kDeletedFlag[2] = {1, 0};
constexpr int kFlagOffset = mail_record::kDeleted.Offset;

int64_t RecordPosition(int64_t record) {
  return (record - 1) * mail_record::kLength + 1;
}

int32_t OwnerOf(const uint8_t* record) {
  return coding::DecodeFixed32(record + mail_record::kUserNumber.Offset);
}

int16_t FlagOf(const uint8_t* record) {
  return coding::DecodeFixed16(record + kFlagOffset);
}

uint64_t WordAt(const uint8_t* bytes, size_t offset) {
  uint64_t word;
  std::memcpy(&word, bytes + offset, 8);
  return word;
}

uint64_t Mixed(uint64_t lane, uint64_t word) {
  lane = (lane ^ word) * 0xFF51AFD7ED558CCDULL;
  return lane ^ (lane >> 32);
}

// Every byte of the record but the deleted flag: what tells a record the BBS
// has written since from one only this run's flag changed. The record is
// taken as 64-bit words, the flag's two bytes masked out of the word that
// holds them, mixed in four lanes side by side and folded together at the
// end.
uint64_t DigestOf(const uint8_t* record) {
  constexpr size_t kWholeWords = mail_record::kLength / 8;  // 72, then 6 bytes
  constexpr size_t kFlagWord = kFlagOffset / 8;
  constexpr uint64_t kFlagMask = ~(uint64_t{0xFFFF} << (8 * (kFlagOffset % 8)));
  static_assert(kFlagOffset % 8 <= 6 && kWholeWords % 4 == 0);
  uint64_t lanes[4] = {0x9E3779B97F4A7C15ULL, 0xC2B2AE3D27D4EB4FULL, 0x165667B19E3779F9ULL,
                       0x27D4EB2F165667C5ULL};
  for (size_t w = 0; w < kWholeWords; w += 4) {
    for (size_t k = 0; k < 4; ++k) {
      uint64_t word = WordAt(record, (w + k) * 8);
      if (w + k == kFlagWord) word &= kFlagMask;
      lanes[k] = Mixed(lanes[k], word);
    }
  }
  uint64_t tail = 0;
  std::memcpy(&tail, record + kWholeWords * 8, mail_record::kLength - kWholeWords * 8);
  uint64_t hash = Mixed(lanes[0], tail);
  for (size_t k = 1; k < 4; ++k) hash = Mixed(hash * 0xC4CEB9FE1A85EC53ULL, lanes[k]);
  return hash;
}

// The flag bytes are what this run wrote over `previous`: the whole flag,
// or only its first byte when the write was cut short and not put back.
bool FlagIsOurs(const uint8_t* flag, int16_t previous) {
  uint8_t before[2];
  coding::EncodeFixed16(before, previous);
  return flag[0] == kDeletedFlag[0] && (flag[1] == kDeletedFlag[1] || flag[1] == before[1]);
}

}  // namespace

void OpenMailFile() {
  TracedOpen(MailFileName(), platform::FileMode::kRandom, TracedAccess::kAny, kMailFileNumber,
             mail_record::kLength);
}

void CloseMailFile() {
  platform::CloseFile(kMailFileNumber);
}

namespace {

// One group's flagging: whom it flags, where it notes what it flagged, and
// the write-behind of its flags.
struct GroupFlagging {
  UserSet Users;
  std::vector<FlaggedMail>& Flagged;
  WriteBehind Behind;
};

// Judges whole record `j` on the bytes it has now, `record`: notes its
// owner, and flags it when the owner is one of the group's.
void FlagWholeRecord(GroupFlagging& g, int64_t j, const uint8_t* record) {
  const int32_t owner = OwnerOf(record);
  NoteMailRecord(Shared.Purge.Mail, j, owner);
  if (!Holds(g.Users, owner)) return;
  // Noted before the write, so that a failed write is put back too.
  g.Flagged.push_back(FlaggedMail{.Record = j,
                                  .Digest = DigestOf(record),
                                  .UserNumber = owner,
                                  .PreviousFlag = FlagOf(record)});
  // Mail deleted already needs no write: the BBS may be giving such a
  // record to a new letter right now, which a late flag would delete.
  if (FlagOf(record) == 1) return;
  JournalFlagToBeWritten(j, owner, record);
  const int64_t position = RecordPosition(j) + kFlagOffset;
  platform::PutBytes(kMailFileNumber, position, kDeletedFlag, 2, record + kFlagOffset);
  NoteWrite(g.Behind, position, 2);
}

// The records the index gives to the group's users, read where they lie,
// several with one read where they lie close.
void FlagKnownRecords(GroupFlagging& g, const std::vector<int64_t>& candidates) {
  std::vector<uint8_t> block;
  for (size_t first = 0; first < candidates.size();) {
    size_t last = first;
    while (last + 1 < candidates.size() &&
           candidates[last + 1] - candidates[last] <= kJoinGapRecords &&
           candidates[last + 1] - candidates[first] < kMaxRecordsPerRead) {
      ++last;
    }
    const int64_t start = candidates[first];
    const int64_t count = candidates[last] - start + 1;
    block.resize(static_cast<size_t>(count * mail_record::kLength));
    platform::GetBytes(kMailFileNumber, RecordPosition(start), block.data(),
                       count * mail_record::kLength);
    for (size_t c = first; c <= last; ++c) {
      const int64_t j = candidates[c];
      FlagWholeRecord(g, j, block.data() + (j - start) * mail_record::kLength);
    }
    first = last + 1;
  }
}

// The whole records the index does not know yet, all of them the first
// time: read once, front to back.
void FlagNewRecords(GroupFlagging& g, int64_t whole_records) {
  std::vector<uint8_t> block(static_cast<size_t>(kMaxRecordsPerRead * mail_record::kLength));
  for (int64_t start = KnownRecords(Shared.Purge.Mail) + 1; start <= whole_records;) {
    const int64_t count = std::min(kMaxRecordsPerRead, whole_records - start + 1);
    platform::GetBytes(kMailFileNumber, RecordPosition(start), block.data(),
                       count * mail_record::kLength);
    for (int64_t i = 0; i < count; ++i) {
      FlagWholeRecord(g, start + i, block.data() + i * mail_record::kLength);
    }
    start += count;
  }
}

// A partial last record, which the count reaches, is judged afresh every
// time and written whole when it matches, which completes it.
void FlagPartialRecord(GroupFlagging& g, int64_t j) {
  MailRecordBuffer record;
  platform::GetBytes(kMailFileNumber, RecordPosition(j), record.data(), mail_record::kLength);
  const int32_t owner = OwnerOf(record.data());
  if (!Holds(g.Users, owner)) return;
  g.Flagged.push_back(FlaggedMail{.Record = j,
                                  .Digest = DigestOf(record.data()),
                                  .UserNumber = owner,
                                  .PreviousFlag = FlagOf(record.data())});
  JournalFlagToBeWritten(j, owner, record.data());
  const MailRecordBuffer previous = record;
  std::copy(kDeletedFlag, kDeletedFlag + 2, record.data() + kFlagOffset);
  platform::PutRecord(kMailFileNumber, j, record.data(), previous.data());
}

}  // namespace

void FlagGroupMail(const std::vector<int32_t>& user_numbers, std::vector<FlaggedMail>& flagged) {
  const int64_t length = platform::FileLength(kMailFileNumber);
  const int64_t mail_count = RoundedRecordCount(length, mail_record::kLength);
  const int64_t whole_records = length / mail_record::kLength;
  MailIndex& index = Shared.Purge.Mail;
  PrepareMailIndex(index, kMailFileNumber, whole_records);
  GroupFlagging g{UserSetOf(user_numbers), flagged,
                  WriteBehindFor(kMailFileNumber, Shared.Purge.WriteBehindBytes)};
  const std::vector<int64_t> candidates = KnownRecordsOf(index, g.Users);
  // Room for every record the pass may flag, so that the list never moves
  // while it grows; pages it never fills are never touched.
  flagged.reserve(flagged.size() + candidates.size() +
                  static_cast<size_t>(mail_count - KnownRecords(index)));
  FlagKnownRecords(g, candidates);
  FlagNewRecords(g, whole_records);
  if (mail_count > whole_records) FlagPartialRecord(g, mail_count);
}

std::vector<FlaggedMail> FlagUserMail(int32_t user_number) {
  std::vector<FlaggedMail> flagged;
  FlagGroupMail({user_number}, flagged);
  return flagged;
}

void RestoreMailFlags(std::vector<FlaggedMail>& flagged) {
  uint8_t record[mail_record::kLength];
  bool failed = false;
  for (FlaggedMail& mail : flagged) {
    if (mail.Settled) continue;
    platform::GetBytes(kMailFileNumber, RecordPosition(mail.Record), record, sizeof record);
    uint8_t previous[2];
    coding::EncodeFixed16(previous, mail.PreviousFlag);
    // A record the BBS has written since keeps its bytes, even one it wrote
    // with its own deleted flag set: only this run's flag is taken back.
    if (OwnerOf(record) == mail.UserNumber && DigestOf(record) == mail.Digest &&
        FlagIsOurs(record + kFlagOffset, mail.PreviousFlag) &&
        std::memcmp(record + kFlagOffset, previous, 2) != 0 &&
        !platform::TryPutBytes(kMailFileNumber, RecordPosition(mail.Record) + kFlagOffset, previous,
                               2, record + kFlagOffset)) {
      failed = true;  // the others are tried all the same
      continue;
    }
    mail.Settled = true;
  }
  if (failed) platform::RaiseFailedWrite();
}

void FlagMailOfFreedSlots(const std::vector<int32_t>& users, bool (*slot_is_free)(int32_t user),
                          FreedSlotPass& pass) {
  // A lookup per record costs next to nothing beside the read.
  const UserSet freed = UserSetOf(users);
  if (freed.Members.size() < 2) return;
  std::vector<uint8_t> block(static_cast<size_t>(kPassRecords * mail_record::kLength));
  uint8_t now[mail_record::kLength];
  int64_t end = RoundedRecordCount(platform::FileLength(kMailFileNumber), mail_record::kLength);
  for (int round = 0; round < kPassRounds && pass.Checked < end; ++round) {
    while (pass.Checked < end) {
      const int64_t start = pass.Checked + 1;
      const int64_t count = std::min(kPassRecords, end - pass.Checked);
      platform::GetBytes(kMailFileNumber, RecordPosition(start), block.data(),
                         count * mail_record::kLength);
      for (int64_t i = 0; i < count; ++i) {
        const uint8_t* record = block.data() + i * mail_record::kLength;
        const int32_t owner = OwnerOf(record);
        if (!Holds(freed, owner) || FlagOf(record) == 1) continue;
        // Judged again on the bytes it has right before the write.
        const int64_t j = start + i;
        platform::GetBytes(kMailFileNumber, RecordPosition(j), now, sizeof now);
        if (OwnerOf(now) != owner || FlagOf(now) == 1 || !slot_is_free(owner)) continue;
        // The slot is free already: a restore learns of the flag before the
        // disk may hold it. Set whatever becomes of the journal.
        if (!JournalLateFlagToBeWritten(j, owner, now)) ++pass.NotJournaled;
        // Only the flag: a partial last record stays the BBS's to complete.
        // A failed write stops no other: each live record gets its chance.
        if (platform::TryPutBytes(kMailFileNumber, RecordPosition(j) + kFlagOffset, kDeletedFlag, 2,
                                  now + kFlagOffset)) {
          ++pass.Flagged;
        } else {
          pass.NotFlagged.push_back(owner);
        }
      }
      pass.Checked = start + count - 1;
    }
    end = RoundedRecordCount(platform::FileLength(kMailFileNumber), mail_record::kLength);
  }
  pass.Finished = true;
  if (!pass.NotFlagged.empty() || pass.NotJournaled > 0) platform::RaiseFailedWrite();
}

}  // namespace tarn
