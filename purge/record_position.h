// Where a record lies in a file of fixed-length records without a header:
// record n (from 1) starts at byte (n - 1) * length + 1, positions counted
// from 1 as the file procedures take them. Record numbers are kept wider
// than 16 bits: a user file may hold more than 32767 records.
#ifndef TARN_PURGE_RECORD_POSITION_H_
#define TARN_PURGE_RECORD_POSITION_H_

#include <cstdint>

namespace tarn {

// The byte position (from 1) of byte `offset` (from 0) of record `record`
// in a file of `length`-byte records.
constexpr int64_t RecordPosition(int64_t record, int length, int offset = 0) {
  return (record - 1) * length + offset + 1;
}

}  // namespace tarn

#endif  // TARN_PURGE_RECORD_POSITION_H_
