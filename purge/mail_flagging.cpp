#include "tarn/purge/mail_flagging.h"

#include <algorithm>
#include <cstring>

#include "tarn/general/configured_file.h"
#include "tarn/general/text.h"
#include "tarn/general/traced_file.h"
#include "tarn/platform/dos_files.h"
#include "tarn/platform/mapped_stretch.h"
#include "tarn/purge/file_numbers.h"
#include "tarn/purge/mail_flag.h"
#include "tarn/purge/mail_index.h"
#include "tarn/purge/removal_journal.h"
#include "tarn/purge/user_set.h"
#include "tarn/purge/write_behind.h"
#include "tarn/records/coding.h"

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

}  // namespace

void OpenMailFile() {
  TracedOpen(MailFileName(), platform::FileMode::kRandom, TracedAccess::kAny, kMailFileNumber,
             mail_record::kLength);
}

void CloseMailFile() {
  platform::CloseFile(kMailFileNumber);
}

namespace {

// One group's flagging: whom it flags, where it notes what it flagged, the
// index it notes owners in, the journal that takes each flag before its
// write, and the write-behind of its flags.
struct GroupFlagging {
  UserSet Users;
  std::vector<FlaggedMail>& Flagged;
  MailIndex& Index;
  JournalWriter& Journal;
  WriteBehind Behind;
  int64_t WholeRecords = 0;  // of the file, as its length was read at the start
};

// The flags of a stretch of the file are judged together and then written
// together: stored into a shared mapping of the stretch where they lie
// densely, which costs a page fault per page instead of a system call per
// flag, and written one by one where they are few (a store dirties the page
// cache's whole folio, up to a mebibyte, which the disk then writes).
constexpr int64_t kStretchRecords = (1 << 20) / mail_record::kLength;
// Dense: 64 flags or more in a mebibyte, in proportion for a shorter stretch.
constexpr int64_t kDenseBytesPerFlag = (1 << 20) / 64;

// A stretch's records as read, each at its place, and those of them that
// belong to the group's users, in file order.
struct Stretch {
  int64_t First = 0;
  std::vector<uint8_t> Bytes = std::vector<uint8_t>(kStretchRecords * mail_record::kLength);
  std::vector<int64_t> Owned;
};

int64_t StretchFirst(int64_t j) {
  return (j - 1) / kStretchRecords * kStretchRecords + 1;
}

const uint8_t* RecordIn(const Stretch& s, int64_t j) {
  return s.Bytes.data() + (j - s.First) * mail_record::kLength;
}

void ReadRecords(Stretch& s, int64_t start, int64_t count) {
  platform::GetBytes(kMailFileNumber, RecordPosition(start, mail_record::kLength),
                     s.Bytes.data() + (start - s.First) * mail_record::kLength,
                     count * mail_record::kLength);
}

// Judges whole record `j` on the bytes just read: notes its owner, and takes
// it for flagging when the owner is one of the group's.
void JudgeRecord(GroupFlagging& g, Stretch& s, int64_t j) {
  const int32_t owner = MailOwnerOf(RecordIn(s, j));
  NoteMailRecord(g.Index, j, owner);
  if (Holds(g.Users, owner)) s.Owned.push_back(j);
}

// The note of a record about to be flagged, made before the write so that a
// failed write is put back too: its owner, its flag and the digest of its
// other bytes as they are now.
FlaggedMail FlaggedAsNow(int64_t j, const uint8_t* record) {
  return FlaggedMail{.Record = j,
                     .Digest = MailDigestOf(record),
                     .UserNumber = MailOwnerOf(record),
                     .PreviousFlag = MailFlagOf(record)};
}

// Flags the records the stretch's reads took.
void FlagStretch(GroupFlagging& g, Stretch& s) {
  int64_t stores = 0;
  for (const int64_t j : s.Owned) stores += MailFlagOf(RecordIn(s, j)) != kMailDeleted;
  const int64_t span = (std::min(s.First + kStretchRecords - 1, g.WholeRecords) - s.First + 1) *
                       static_cast<int64_t>(mail_record::kLength);
  platform::MappedStretch mapped{.Number = kMailFileNumber};
  if (stores > 0 && stores * kDenseBytesPerFlag >= span) {
    const int64_t from = MailFlagPosition(s.Owned.front());
    platform::MapStretch(kMailFileNumber, from,
                         MailFlagPosition(s.Owned.back()) + kMailFlagLength - from, mapped);
  }
  for (const int64_t j : s.Owned) {
    const uint8_t* record = RecordIn(s, j);
    g.Flagged.push_back(FlaggedAsNow(j, record));
    // Mail deleted already needs no write: the BBS may be giving such a
    // record to a new letter right now, which a late flag would delete.
    if (MailFlagOf(record) == kMailDeleted) continue;
    JournalFlagToBeWritten(g.Journal, j, MailOwnerOf(record), record);
    const int64_t position = MailFlagPosition(j);
    if (!platform::TryStoreBytes(mapped, position, kMailDeletedBytes, kMailFlagLength,
                                 record + kMailFlagOffset)) {
      platform::UnmapStretch(mapped);
      platform::RaiseFailedWrite();
    }
    NoteWrite(g.Behind, position, kMailFlagLength);
  }
  platform::UnmapStretch(mapped);
  s.Owned.clear();
}

// The records the index gives to the group's users, read where they lie,
// several with one read where they lie close, a stretch at a time.
void FlagKnownRecords(GroupFlagging& g, const std::vector<int64_t>& candidates) {
  Stretch s;
  for (size_t first = 0; first < candidates.size();) {
    s.First = StretchFirst(candidates[first]);
    const int64_t stretch_last = s.First + kStretchRecords - 1;
    while (first < candidates.size() && candidates[first] <= stretch_last) {
      size_t last = first;
      while (last + 1 < candidates.size() && candidates[last + 1] <= stretch_last &&
             candidates[last + 1] - candidates[last] <= kJoinGapRecords &&
             candidates[last + 1] - candidates[first] < kMaxRecordsPerRead) {
        ++last;
      }
      ReadRecords(s, candidates[first], candidates[last] - candidates[first] + 1);
      for (size_t c = first; c <= last; ++c) JudgeRecord(g, s, candidates[c]);
      first = last + 1;
    }
    FlagStretch(g, s);
  }
}

// The whole records the index does not know yet, all of them the first
// time: read once, front to back, a stretch with one read, as its flags are
// written only once the whole stretch is judged.
void FlagNewRecords(GroupFlagging& g, int64_t whole_records) {
  Stretch s;
  for (int64_t start = KnownRecords(g.Index) + 1; start <= whole_records;) {
    s.First = StretchFirst(start);
    const int64_t stretch_last = std::min(s.First + kStretchRecords - 1, whole_records);
    ReadRecords(s, start, stretch_last - start + 1);
    for (int64_t j = start; j <= stretch_last; ++j) JudgeRecord(g, s, j);
    start = stretch_last + 1;
    FlagStretch(g, s);
  }
}

// A partial last record, which the count reaches, is judged afresh every
// time and written whole when it matches, which completes it.
void FlagPartialRecord(GroupFlagging& g, int64_t j) {
  MailRecordBuffer record;
  platform::GetBytes(kMailFileNumber, RecordPosition(j, mail_record::kLength), record.data(),
                     mail_record::kLength);
  const int32_t owner = MailOwnerOf(record.data());
  if (!Holds(g.Users, owner)) return;
  g.Flagged.push_back(FlaggedAsNow(j, record.data()));
  JournalFlagToBeWritten(g.Journal, j, owner, record.data());
  const MailRecordBuffer previous = record;
  std::copy(kMailDeletedBytes, kMailDeletedBytes + kMailFlagLength,
            record.data() + kMailFlagOffset);
  platform::PutRecord(kMailFileNumber, j, record.data(), previous.data());
}

}  // namespace

void FlagGroupMail(MailIndex& index, JournalWriter& journal, int64_t write_behind_bytes,
                   const std::vector<int32_t>& user_numbers, std::vector<FlaggedMail>& flagged) {
  const int64_t length = platform::FileLength(kMailFileNumber);
  const int64_t mail_count = RoundedRecordCount(length, mail_record::kLength);
  const int64_t whole_records = length / mail_record::kLength;
  PrepareMailIndex(index, kMailFileNumber, whole_records);
  GroupFlagging g{UserSetOf(user_numbers),
                  flagged,
                  index,
                  journal,
                  WriteBehindFor(kMailFileNumber, write_behind_bytes),
                  whole_records};
  const std::vector<int64_t> candidates = KnownRecordsOf(index, g.Users);
  // Room for every record the pass may flag, so that the list never moves
  // while it grows; pages it never fills are never touched.
  flagged.reserve(flagged.size() + candidates.size() +
                  static_cast<size_t>(mail_count - KnownRecords(index)));
  FlagKnownRecords(g, candidates);
  FlagNewRecords(g, whole_records);
  if (mail_count > whole_records) FlagPartialRecord(g, mail_count);
}

std::vector<FlaggedMail> FlagUserMail(MailIndex& index, JournalWriter& journal,
                                      int32_t user_number) {
  std::vector<FlaggedMail> flagged;
  FlagGroupMail(index, journal, kDefaultWriteBehindBytes, {user_number}, flagged);
  return flagged;
}

void RestoreMailFlags(std::vector<FlaggedMail>& flagged) {
  uint8_t record[mail_record::kLength];
  bool failed = false;
  for (FlaggedMail& mail : flagged) {
    if (mail.Settled) continue;
    platform::GetBytes(kMailFileNumber, RecordPosition(mail.Record, mail_record::kLength), record,
                       sizeof record);
    uint8_t previous[kMailFlagLength];
    coding::EncodeFixed16(previous, mail.PreviousFlag);
    // A record the BBS has written since keeps its bytes, even one it wrote
    // with its own deleted flag set: only this run's flag is taken back.
    if (MailOwnerOf(record) == mail.UserNumber && MailDigestOf(record) == mail.Digest &&
        IsPurgeFlag(record + kMailFlagOffset, mail.PreviousFlag) &&
        std::memcmp(record + kMailFlagOffset, previous, kMailFlagLength) != 0 &&
        !platform::TryPutBytes(kMailFileNumber, MailFlagPosition(mail.Record), previous,
                               kMailFlagLength, record + kMailFlagOffset)) {
      failed = true;  // the others are tried all the same
      continue;
    }
    mail.Settled = true;
  }
  if (failed) platform::RaiseFailedWrite();
}

void FlagMailOfFreedSlots(JournalWriter& journal, const std::vector<int32_t>& users,
                          bool (*slot_is_free)(int32_t user), FreedSlotPass& pass) {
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
      platform::GetBytes(kMailFileNumber, RecordPosition(start, mail_record::kLength), block.data(),
                         count * mail_record::kLength);
      for (int64_t i = 0; i < count; ++i) {
        const uint8_t* record = block.data() + i * mail_record::kLength;
        const int32_t owner = MailOwnerOf(record);
        if (!Holds(freed, owner) || MailFlagOf(record) == kMailDeleted) continue;
        // Judged again on the bytes it has right before the write.
        const int64_t j = start + i;
        platform::GetBytes(kMailFileNumber, RecordPosition(j, mail_record::kLength), now,
                           sizeof now);
        if (MailOwnerOf(now) != owner || MailFlagOf(now) == kMailDeleted || !slot_is_free(owner))
          continue;
        // The slot is free already: a restore learns of the flag before the
        // disk may hold it. Set whatever becomes of the journal.
        if (!JournalLateFlagToBeWritten(journal, j, owner, now)) ++pass.NotJournaled;
        // Only the flag: a partial last record stays the BBS's to complete.
        // A failed write stops no other: each live record gets its chance.
        if (platform::TryPutBytes(kMailFileNumber, MailFlagPosition(j), kMailDeletedBytes,
                                  kMailFlagLength, now + kMailFlagOffset)) {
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
