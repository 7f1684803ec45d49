#include "purge/user_file.h"

#include "general/configured_file.h"
#include "platform/dos_files.h"

namespace tarn {

std::string UserFileName() {
  return DataFile("userfile.dat");
}

SlotSpan ChangedSpan(const UserRecordBuffer& now, const UserRecordBuffer& wanted) {
  int first = 0;
  int last = user_record::kLength - 1;
  while (first < user_record::kLength && now.Bytes[first] == wanted.Bytes[first]) ++first;
  if (first == user_record::kLength) return {};
  while (now.Bytes[last] == wanted.Bytes[last]) --last;
  return {first, last - first + 1};
}

int64_t UserFilePosition(int64_t record, int offset) {
  return (record - 1) * user_record::kLength + offset + 1;
}

SlotSpan PutChangedBytes(int16_t number, int64_t record, const UserRecordBuffer& now,
                         const UserRecordBuffer& wanted) {
  const SlotSpan span = ChangedSpan(now, wanted);
  if (span.Count == 0) return span;
  platform::PutBytes(number, UserFilePosition(record, span.First), wanted.data() + span.First,
                     span.Count, now.data() + span.First);
  return span;
}

}  // namespace tarn
