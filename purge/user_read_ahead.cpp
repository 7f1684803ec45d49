#include "purge/user_read_ahead.h"

#include <cstring>

#include "platform/dos_files.h"
#include "records/bbs_records.h"

namespace tarn {

namespace {

constexpr int64_t kRecordsPerBlock = 256;

}  // namespace

void ReadUserRecord(UserReadAhead& ahead, int16_t file_number, int64_t record, uint8_t* buffer) {
  if (ahead.first == 0 || record < ahead.first || record >= ahead.first + ahead.count) {
    ahead.block.resize(static_cast<size_t>(kRecordsPerBlock * user_record::kLength));
    platform::GetBytes(file_number, (record - 1) * user_record::kLength + 1, ahead.block.data(),
                       kRecordsPerBlock * user_record::kLength);
    ahead.first = record;
    ahead.count = kRecordsPerBlock;
  }
  std::memcpy(buffer, ahead.block.data() + (record - ahead.first) * user_record::kLength,
              user_record::kLength);
}

}  // namespace tarn
