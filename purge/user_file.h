// The user file's name, and the one way the purge writes a slot.
#ifndef TARN_PURGE_USER_FILE_H_
#define TARN_PURGE_USER_FILE_H_

#include <cstdint>
#include <string>

#include "tarn/records/bbs_records.h"

namespace tarn {

std::string UserFileName();

// The bytes of a slot that one write changes: from the first byte where
// `now` and `wanted` differ to the last one, 0-based in the record.
struct SlotSpan {
  int First = 0;
  int Count = 0;  // 0: nothing differs
};
SlotSpan ChangedSpan(const UserRecordBuffer& now, const UserRecordBuffer& wanted);

// Makes record `record` of the open user file `number`, which holds `now`
// (as just read), hold `wanted`, by one positioned write of the changed
// span only: the bytes around it, which the BBS may be writing, are left to
// it, and a span inside one page of the file is never split by a kill. A
// write that fails half way puts back the bytes of `now` it replaced. A
// partial last record is written from the span's start to its end, so that
// the file holds it whole; a record that ends inside `whole_up_to`, a length
// the file had earlier, is whole without another look at the length.
// Returns the span written.
SlotSpan PutChangedBytes(int16_t number, int64_t record, const UserRecordBuffer& now,
                         const UserRecordBuffer& wanted, int64_t whole_up_to = 0);

}  // namespace tarn

#endif  // TARN_PURGE_USER_FILE_H_
