#include "purge/keep_list.h"

#include "general/text.h"
#include "general/traced_file.h"
#include "platform/dos_files.h"

std::string KeepKey(const std::string& handle) {
  return UpperCase(TrimRightBlanks(handle));
}

KeepList LoadKeepList(const std::vector<std::string>& files) {
  KeepList list;
  for (const std::string& name : files) {
    const int16_t number = platform::LowestFreeFileNumber();
    TracedOpen(name, "INPUT", "READ", number, 0);
    while (!platform::AtEndOfFile(number)) {
      const std::string key = KeepKey(platform::ReadLine(number));
      if (!key.empty()) list.insert(key);
    }
    platform::CloseFile(number);
  }
  return list;
}

bool IsKeptHandle(const KeepList& list, const std::string& handle) {
  return list.count(KeepKey(handle)) > 0;
}
