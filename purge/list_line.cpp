/*
 * Lays out one user's purge list line by filling a fixed-column mask.
 */
#include "tarn/purge/list_line.h"

#include "tarn/general/mask_format.h"

namespace tarn {

std::string BatchListMask() {
  // The backslashes count as columns too: 1 + 38 + 1 gives the handle 40.
  return "\\" + std::string(38, ' ') + "\\       ###         ###";
}

std::string InteractiveListMask() {
  return BatchListMask() + std::string(10, ' ');
}

std::string ListLine(const std::string& mask, const std::string& handle, int16_t security,
                     int32_t days_since_call) {
  return FormatWithMask(mask, {handle, int32_t{security}, days_since_call});
}

}  // namespace tarn
