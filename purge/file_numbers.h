// The purge's files by number; the trace log is 9.
#ifndef TPURG_PURGE_FILE_NUMBERS_H_
#define TPURG_PURGE_FILE_NUMBERS_H_

#include <cstdint>

namespace tarn {

constexpr int16_t kUserFileNumber = 1;
constexpr int16_t kReportFileNumber = 2;
constexpr int16_t kMailFileNumber = 3;

}  // namespace tarn

#endif  // TPURG_PURGE_FILE_NUMBERS_H_
