// The purge list's line masks: handle in columns 1-40, security level in
// 48-50, days since the last call in 60-62; the interactive answer lands in 73.
#ifndef TARN_PURGE_LIST_LINE_H_
#define TARN_PURGE_LIST_LINE_H_

#include <cstdint>
#include <string>

namespace tarn {

std::string BatchListMask();        // mask B: batch screen lines and report lines
std::string InteractiveListMask();  // mask I: mask B and 10 blanks

std::string ListLine(const std::string& mask, const std::string& handle, int16_t security,
                     int32_t days_since_call);

}  // namespace tarn

#endif  // TARN_PURGE_LIST_LINE_H_
