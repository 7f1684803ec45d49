#include "tarn/purge/user_file.h"

#include <cstdint>
#include <cstring>

#include "tarn/general/configured_file.h"
#include "tarn/platform/dos_files.h"
#include "tarn/purge/record_position.h"

namespace tarn {

std::string UserFileName() {
  return DataFile("userfile.dat");
}

namespace {

// Eight bytes at a time: every slot freed is compared twice, so a byte loop
// over its 1,048 bytes showed in the purge's time.
bool SameWord(const uint8_t* a, const uint8_t* b) {
  uint64_t x, y;
  std::memcpy(&x, a, 8);
  std::memcpy(&y, b, 8);
  return x == y;
}

}  // namespace

SlotSpan ChangedSpan(const UserRecordBuffer& now, const UserRecordBuffer& wanted) {
  const uint8_t* a = now.data();
  const uint8_t* b = wanted.data();
  int first = 0;
  while (first + 8 <= user_record::kLength && SameWord(a + first, b + first)) first += 8;
  while (first < user_record::kLength && a[first] == b[first]) ++first;
  if (first == user_record::kLength) return {};
  int end = user_record::kLength;  // one past the last byte that differs
  while (end - 8 > first && SameWord(a + end - 8, b + end - 8)) end -= 8;
  while (a[end - 1] == b[end - 1]) --end;
  return {first, end - first};
}

SlotSpan PutChangedBytes(int16_t number, int64_t record, const UserRecordBuffer& now,
                         const UserRecordBuffer& wanted, int64_t whole_up_to) {
  SlotSpan span = ChangedSpan(now, wanted);
  if (span.Count == 0) return span;
  // A partial last record is written to its whole length, in the same one
  // write: a BBS that counts only whole records would otherwise write its
  // next new user over it. The length is read right before the write.
  const int64_t record_end = RecordPosition(record, user_record::kLength, user_record::kLength) - 1;
  if (record_end > whole_up_to && platform::FileLength(number) < record_end) {
    span.Count = user_record::kLength - span.First;
  }
  platform::PutBytes(number, RecordPosition(record, user_record::kLength, span.First),
                     wanted.data() + span.First, span.Count, now.data() + span.First);
  return span;
}

}  // namespace tarn
