/*
 * Serves user records from one block kept in memory and refills it when the record asked for lies
 * outside.
 */
#include "tarn/purge/user_read_ahead.h"

#include <cstring>

#include "tarn/platform/dos_files.h"
#include "tarn/purge/record_position.h"
#include "tarn/records/bbs_records.h"

namespace tarn {

namespace {

constexpr int64_t kRecordsPerBlock = 256;

}  // namespace

void ReadUserRecord(UserReadAhead& ahead, int16_t file_number, int64_t record, uint8_t* buffer) {
  // The new block starts at the record asked for: a miss on 300 loads 300 to 555, so going back to
  // 299 reads again.
  if (ahead.First == 0 || record < ahead.First || record >= ahead.First + ahead.Count) {
    ahead.Block.resize(static_cast<size_t>(kRecordsPerBlock * user_record::kLength));
    platform::GetBytes(file_number, RecordPosition(record, user_record::kLength),
                       ahead.Block.data(), kRecordsPerBlock * user_record::kLength);
    ahead.First = record;
    ahead.Count = kRecordsPerBlock;
  }
  std::memcpy(buffer, ahead.Block.data() + (record - ahead.First) * user_record::kLength,
              user_record::kLength);
}

}  // namespace tarn
