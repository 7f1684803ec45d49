#include "purge/mail_flagging.h"

#include <algorithm>

#include "general/configured_file.h"
#include "general/text.h"
#include "general/traced_file.h"
#include "platform/dos_files.h"
#include "purge/mail_index.h"
#include "purge/purge_state.h"
#include "records/coding.h"
#include "records/shared_data.h"

std::string MailFileName() {
  return ConfiguredFileName(paths_record::kMailDirectory, "email.dat");
}

namespace {

MailIndex RunMailIndex;

// Candidates closer than this are read with one read, the records between
// them included: a few kilobytes more cost less than another system call.
constexpr int64_t kJoinGapRecords = 7;
constexpr int64_t kMaxRecordsPerRead = 112;  // about 64 KiB

const uint8_t kDeletedFlag[2] = {1, 0};

int64_t RecordPosition(int64_t record) {
  return (record - 1) * mail_record::kLength + 1;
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
      const int32_t owner = coding::DecodeFixed32(record + mail_record::kUserNumber.offset);
      if (!in_group(owner)) {
        if (j <= RunMailIndex.whole_records) NoteMailRecord(RunMailIndex, owner, j);
        continue;
      }
      const int16_t previous = coding::DecodeFixed16(record + mail_record::kDeleted.offset);
      // Noted before the write, so that a failed write is put back too.
      flagged.push_back({j, owner, previous});
      if (j <= RunMailIndex.whole_records) {
        platform::PutBytes(kMailFileNumber, RecordPosition(j) + mail_record::kDeleted.offset,
                           kDeletedFlag, 2);
      } else {
        std::copy(kDeletedFlag, kDeletedFlag + 2, record + mail_record::kDeleted.offset);
        platform::PutRecord(kMailFileNumber, j, record);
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

void RestoreMailFlags(const std::vector<FlaggedMail>& flagged) {
  for (const FlaggedMail& mail : flagged) {
    uint8_t head[mail_record::kDeleted.offset + 2];
    platform::GetBytes(kMailFileNumber, RecordPosition(mail.record), head, sizeof head);
    if (coding::DecodeFixed32(head + mail_record::kUserNumber.offset) != mail.user_number ||
        coding::DecodeFixed16(head + mail_record::kDeleted.offset) != 1) {
      continue;  // the BBS has written this record since: its bytes stand
    }
    uint8_t previous[2];
    coding::EncodeFixed16(previous, mail.previous_flag);
    platform::PutBytes(kMailFileNumber, RecordPosition(mail.record) + mail_record::kDeleted.offset,
                       previous, 2);
  }
}
