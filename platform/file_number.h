// File numbers that a procedure opens and closes within itself. Which number
// a procedure uses is part of its definition (the loader reads net.0 on 1, a
// line reads its channel record on 7, a probe takes the lowest free one);
// how the number is chosen and how it is given back is kept here, once.
#ifndef TARN_PLATFORM_FILE_NUMBER_H_
#define TARN_PLATFORM_FILE_NUMBER_H_

#include <cstdint>

#include "tarn/platform/dos_files.h"

namespace tarn {

namespace platform {

// `preferred` when it is free, else the lowest free number: a caller's file
// left open on the preferred number is not disturbed.
int16_t FileNumberOrFree(int16_t preferred);

// Holds a file number for one block and closes it at the end of the block, on
// every way out of it. Made right before the open it is for, so it never
// closes a file it did not open. Close() gives the number back earlier; the
// end of the block then leaves alone whatever a later open put on it.
class ScopedFileNumber {
 public:
  explicit ScopedFileNumber(int16_t number) : Number(number) {}
  ~ScopedFileNumber() { Close(); }
  ScopedFileNumber(const ScopedFileNumber&) = delete;
  ScopedFileNumber& operator=(const ScopedFileNumber&) = delete;

  operator int16_t() const { return Number; }

  void Close() {
    if (Number == 0) return;
    const int16_t number = Number;
    Number = 0;
    CloseFile(number);
  }

 private:
  int16_t Number;
};

}  // namespace platform

}  // namespace tarn

#endif  // TARN_PLATFORM_FILE_NUMBER_H_
