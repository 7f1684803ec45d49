// The file number a procedure that opens and at once closes a file uses.
#ifndef TPURG_LINE_FREE_FILE_NUMBER_H_
#define TPURG_LINE_FREE_FILE_NUMBER_H_

#include <cstdint>

// `preferred` when it is free, else the lowest free number: a caller's file
// left open on the preferred number is not disturbed.
int16_t FileNumberOrFree(int16_t preferred);

#endif  // TPURG_LINE_FREE_FILE_NUMBER_H_
