#include "purge/mail_index.h"

#include <algorithm>

#include "platform/dos_files.h"
#include "records/bbs_records.h"
#include "records/coding.h"

namespace tarn {

namespace {

// About a mebibyte of whole records per read.
constexpr int64_t kRecordsPerBlock = 1800;

// Calls note(user_number, record) for records first..last of the file.
template <typename Note>
void ScanRecords(int16_t file_number, int64_t first, int64_t last, Note note) {
  std::vector<uint8_t> block(static_cast<size_t>(kRecordsPerBlock * mail_record::kLength));
  for (int64_t start = first; start <= last; start += kRecordsPerBlock) {
    const int64_t count = std::min(kRecordsPerBlock, last - start + 1);
    platform::GetBytes(file_number, (start - 1) * mail_record::kLength + 1, block.data(),
                       count * mail_record::kLength);
    for (int64_t i = 0; i < count; ++i) {
      const uint8_t* record = block.data() + i * mail_record::kLength;
      note(coding::DecodeFixed32(record + mail_record::kUserNumber.Offset), start + i);
    }
  }
}

}  // namespace

void NoteMailRecord(MailIndex& index, int32_t user_number, int64_t record) {
  index.later[user_number].push_back(record);
}

void UpdateMailIndex(MailIndex& index, int16_t file_number, int64_t file_length) {
  const int64_t whole = file_length / mail_record::kLength;
  const platform::FileIdentity file = platform::OpenFileIdentity(file_number);
  if (!index.built || whole < index.whole_records || !(file == index.file)) {
    index = MailIndex{};
    index.file = file;
    index.sorted.reserve(static_cast<size_t>(whole));
    ScanRecords(file_number, 1, whole, [&](int32_t user, int64_t record) {
      index.sorted.push_back({user, static_cast<uint32_t>(record)});
    });
    std::sort(index.sorted.begin(), index.sorted.end(), [](const auto& a, const auto& b) {
      return a.user_number != b.user_number ? a.user_number < b.user_number : a.record < b.record;
    });
    index.built = true;
  } else if (whole > index.whole_records) {
    ScanRecords(file_number, index.whole_records + 1, whole,
                [&](int32_t user, int64_t record) { NoteMailRecord(index, user, record); });
  }
  index.whole_records = whole;
}

std::vector<int64_t> MailCandidates(const MailIndex& index, int32_t user_number) {
  std::vector<int64_t> records;
  const auto range =
      std::equal_range(index.sorted.begin(), index.sorted.end(), MailIndex::Entry{user_number, 0},
                       [](const auto& a, const auto& b) { return a.user_number < b.user_number; });
  for (auto it = range.first; it != range.second; ++it) records.push_back(it->record);
  if (const auto later = index.later.find(user_number); later != index.later.end()) {
    records.insert(records.end(), later->second.begin(), later->second.end());
    std::sort(records.begin(), records.end());
    records.erase(std::unique(records.begin(), records.end()), records.end());
  }
  return records;
}

}  // namespace tarn
