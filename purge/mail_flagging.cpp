#include "purge/mail_flagging.h"

#include <algorithm>
#include <cstring>

#include "general/configured_file.h"
#include "general/text.h"
#include "general/traced_file.h"
#include "platform/dos_files.h"
#include "purge/mail_index.h"
#include "purge/purge_state.h"
#include "purge/removal_journal.h"
#include "records/coding.h"
#include "records/shared_data.h"

namespace tarn {

std::string MailFileName() {
  return ConfiguredFileName(paths_record::kMailDirectory, "email.dat");
}

namespace {

MailIndex RunMailIndex;

// Candidates closer than this are read with one read, the records between
// them included: a few kilobytes more cost less than another system call.
constexpr int64_t kJoinGapRecords = 7;
constexpr int64_t kMaxRecordsPerRead = 112;  // about 64 KiB

// Records per read of the pass over the whole file: about a mebibyte.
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

void MixInto(uint64_t& hash, const uint8_t* bytes, size_t count) {
  size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    uint64_t word;
    std::memcpy(&word, bytes + i, 8);
    hash = (hash ^ word) * 0xFF51AFD7ED558CCDULL;
    hash ^= hash >> 32;
  }
  for (; i < count; ++i) hash = (hash ^ bytes[i]) * 0x100000001B3ULL;
}

// Every byte of the record but the deleted flag: what tells a record the BBS
// has written since from one only this run's flag changed.
uint64_t DigestOf(const uint8_t* record) {
  uint64_t hash = 0x9E3779B97F4A7C15ULL;
  MixInto(hash, record, kFlagOffset);
  MixInto(hash, record + kFlagOffset + 2, mail_record::kLength - kFlagOffset - 2);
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
  TracedOpen(MailFileName(), "RANDOM", "", kMailFileNumber, mail_record::kLength);
}

void CloseMailFile() {
  platform::CloseFile(kMailFileNumber);
}

void FlagGroupMail(const std::vector<int32_t>& user_numbers, std::vector<FlaggedMail>& flagged) {
  const int64_t length = platform::FileLength(kMailFileNumber);
  const int64_t mail_count = RoundedRecordCount(length, mail_record::kLength);
  UpdateMailIndex(RunMailIndex, kMailFileNumber, length);

  std::vector<int64_t> candidates;
  for (const int32_t user : user_numbers) {
    const std::vector<int64_t> own = MailCandidates(RunMailIndex, user);
    candidates.insert(candidates.end(), own.begin(), own.end());
  }
  // A partial last record that the count reaches is judged afresh every time.
  if (mail_count > RunMailIndex.whole_records) candidates.push_back(mail_count);
  std::sort(candidates.begin(), candidates.end());
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
  while (!candidates.empty() && candidates.back() > mail_count) {
    candidates.pop_back();  // the file was cut short meanwhile
  }

  auto in_group = [&](int32_t owner) {
    return std::binary_search(user_numbers.begin(), user_numbers.end(), owner);
  };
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
      uint8_t* record = block.data() + (j - start) * mail_record::kLength;
      const int32_t owner = OwnerOf(record);
      if (!in_group(owner)) {
        if (j <= RunMailIndex.whole_records) NoteMailRecord(RunMailIndex, owner, j);
        continue;
      }
      // Noted before the write, so that a failed write is put back too.
      flagged.push_back({j, owner, FlagOf(record), DigestOf(record)});
      // Mail deleted already needs no write: the BBS may be giving such a
      // record to a new letter right now, which a late flag would delete.
      if (j <= RunMailIndex.whole_records && FlagOf(record) == 1) continue;
      JournalFlagToBeWritten(j, owner, record);
      if (j <= RunMailIndex.whole_records) {
        platform::PutBytes(kMailFileNumber, RecordPosition(j) + kFlagOffset, kDeletedFlag, 2,
                           record + kFlagOffset);
      } else {
        const std::vector<uint8_t> previous(record, record + mail_record::kLength);
        std::copy(kDeletedFlag, kDeletedFlag + 2, record + kFlagOffset);
        platform::PutRecord(kMailFileNumber, j, record, previous.data());
      }
    }
    first = last + 1;
  }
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
    if (mail.settled) continue;
    platform::GetBytes(kMailFileNumber, RecordPosition(mail.record), record, sizeof record);
    uint8_t previous[2];
    coding::EncodeFixed16(previous, mail.previous_flag);
    // A record the BBS has written since keeps its bytes, even one it wrote
    // with its own deleted flag set: only this run's flag is taken back.
    if (OwnerOf(record) == mail.user_number && DigestOf(record) == mail.digest &&
        FlagIsOurs(record + kFlagOffset, mail.previous_flag) &&
        std::memcmp(record + kFlagOffset, previous, 2) != 0 &&
        !platform::TryPutBytes(kMailFileNumber, RecordPosition(mail.record) + kFlagOffset, previous,
                               2, record + kFlagOffset)) {
      failed = true;  // the others are tried all the same
      continue;
    }
    mail.settled = true;
  }
  if (failed) platform::RaiseFailedWrite();
}

void FlagMailOfFreedSlots(const std::vector<int32_t>& users, bool (*slot_is_free)(int32_t user),
                          FreedSlotPass& pass) {
  if (users.empty() || users.back() < 1) return;
  // One byte for each user number up to the highest freed: a lookup per
  // record costs next to nothing beside the read.
  std::vector<uint8_t> freed(static_cast<size_t>(users.back()) + 1, 0);
  for (const int32_t user : users) {
    if (user > 0) freed[static_cast<size_t>(user)] = 1;
  }
  auto is_freed = [&](int32_t owner) {
    return owner > 0 && static_cast<size_t>(owner) < freed.size() &&
           freed[static_cast<size_t>(owner)] != 0;
  };
  std::vector<uint8_t> block(static_cast<size_t>(kPassRecords * mail_record::kLength));
  uint8_t now[mail_record::kLength];
  int64_t end = RoundedRecordCount(platform::FileLength(kMailFileNumber), mail_record::kLength);
  for (int round = 0; round < kPassRounds && pass.checked < end; ++round) {
    while (pass.checked < end) {
      const int64_t start = pass.checked + 1;
      const int64_t count = std::min(kPassRecords, end - pass.checked);
      platform::GetBytes(kMailFileNumber, RecordPosition(start), block.data(),
                         count * mail_record::kLength);
      for (int64_t i = 0; i < count; ++i) {
        const uint8_t* record = block.data() + i * mail_record::kLength;
        const int32_t owner = OwnerOf(record);
        if (!is_freed(owner) || FlagOf(record) == 1) continue;
        // Judged again on the bytes it has right before the write.
        const int64_t j = start + i;
        platform::GetBytes(kMailFileNumber, RecordPosition(j), now, sizeof now);
        if (OwnerOf(now) != owner || FlagOf(now) == 1 || !slot_is_free(owner)) continue;
        // The slot is free already: a restore learns of the flag before the
        // disk may hold it. Set whatever becomes of the journal.
        if (!JournalLateFlagToBeWritten(j, owner, now)) ++pass.not_journaled;
        // Only the flag: a partial last record stays the BBS's to complete.
        // A failed write stops no other: each live record gets its chance.
        if (platform::TryPutBytes(kMailFileNumber, RecordPosition(j) + kFlagOffset, kDeletedFlag, 2,
                                  now + kFlagOffset)) {
          ++pass.flagged;
        } else {
          pass.not_flagged.push_back(owner);
        }
      }
      pass.checked = start + count - 1;
    }
    end = RoundedRecordCount(platform::FileLength(kMailFileNumber), mail_record::kLength);
  }
  pass.finished = true;
  if (!pass.not_flagged.empty() || pass.not_journaled > 0) platform::RaiseFailedWrite();
}

}  // namespace tarn
