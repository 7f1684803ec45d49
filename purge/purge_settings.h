// What a run was told to do, read once from the command tail.
#ifndef TARN_PURGE_PURGE_SETTINGS_H_
#define TARN_PURGE_PURGE_SETTINGS_H_

#include <cstdint>
#include <string>
#include <vector>

namespace tarn {

enum class PurgeMode {
  kBatch,        // remove every listed user without asking
  kInteractive,  // ask Y or N for each listed user
};

struct PurgeSettings {
  PurgeMode Mode = PurgeMode::kInteractive;
  bool ListOnly = false;  // /LIST: show who would go, change nothing
  bool BackUp = false;    // /BACKUP: copy the two files before the first change
  bool Restore = false;   // /RESTORE: put back what the last /BACKUP purge removed
  int16_t MaxSecurity = 0;
  int32_t NotCalledDays = 0;
  // The /KEEP= file names as written (letter case kept), in tail order.
  std::vector<std::string> KeepFiles;
};

}  // namespace tarn

#endif  // TARN_PURGE_PURGE_SETTINGS_H_
