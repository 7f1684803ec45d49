// The pass over userfile.dat reads ahead in large blocks instead of one
// record per system call. What it reads ahead may be a moment old by the time
// a record is visited; the stale record guard reads a record afresh before it
// is ever changed, so that is harmless.
#ifndef TARN_PURGE_USER_READ_AHEAD_H_
#define TARN_PURGE_USER_READ_AHEAD_H_

#include <cstdint>

#include "tarn/records/purge_data.h"

namespace tarn {

// Copies record `record` of the user file open as `file_number` into
// `buffer`, with zero bytes for any part past the end of the file.
void ReadUserRecord(UserReadAhead& ahead, int16_t file_number, int64_t record, uint8_t* buffer);

}  // namespace tarn

#endif  // TARN_PURGE_USER_READ_AHEAD_H_
