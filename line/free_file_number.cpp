/*
 * Chooses a file number by asking whether the preferred one is open.
 */
#include "line/free_file_number.h"

#include "platform/dos_files.h"

int16_t FileNumberOrFree(int16_t preferred) {
  return platform::IsFileOpen(preferred) ? platform::LowestFreeFileNumber() : preferred;
}
