// The pass over userfile.dat reads ahead in large blocks instead of one
// record per system call. What it reads ahead may be a moment old by the time
// a record is visited; the stale record guard reads a record afresh before it
// is ever changed, so that is harmless.
#ifndef TARN_PURGE_USER_READ_AHEAD_H_
#define TARN_PURGE_USER_READ_AHEAD_H_

#include <cstdint>
#include <vector>

namespace tarn {

// The block read ahead.
struct UserReadAhead {
  int64_t First = 0;  // record number of the block's first record; 0: empty
  int64_t Count = 0;
  std::vector<uint8_t> Block;
};

// Copies record `record` of the user file open as `file_number` into
// `buffer`, with zero bytes for any part past the end of the file.
void ReadUserRecord(UserReadAhead& ahead, int16_t file_number, int64_t record, uint8_t* buffer);

}  // namespace tarn

#endif  // TARN_PURGE_USER_READ_AHEAD_H_
