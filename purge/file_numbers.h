// The purge's files by number; the trace log is 9. The line procedures open
// userfile.dat on a number of their own (kLineUserFileNumber, 9), so each name
// says whose number it is.
#ifndef TARN_PURGE_FILE_NUMBERS_H_
#define TARN_PURGE_FILE_NUMBERS_H_

#include <cstdint>

namespace tarn {

constexpr int16_t kPurgeUserFileNumber = 1;
constexpr int16_t kReportFileNumber = 2;
constexpr int16_t kMailFileNumber = 3;

}  // namespace tarn

#endif  // TARN_PURGE_FILE_NUMBERS_H_
