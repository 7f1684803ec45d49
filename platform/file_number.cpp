/*
 * Chooses a file number, falling back to another when the preferred one is open.
 */
#include "tarn/platform/file_number.h"

namespace tarn {

namespace platform {

int16_t FileNumberOrFree(int16_t preferred) {
  return IsFileOpen(preferred) ? LowestFreeFileNumber() : preferred;
}

}  // namespace platform

}  // namespace tarn
