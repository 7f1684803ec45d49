#include "tarn/purge/keep_list.h"

#include "tarn/general/text.h"
#include "tarn/general/traced_file.h"
#include "tarn/platform/cp437.h"
#include "tarn/platform/dos_files.h"

namespace tarn {

namespace {

// A byte order mark that an editor may put first in a UTF-8 file.
constexpr const char* kByteOrderMark = "\xEF\xBB\xBF";

// A keep file written on Linux is UTF-8, while the handles are in the PC's
// character set, as the BBS writes them: "José" is 4A 6F 73 82 in the user
// file and 4A 6F 73 C3 A9 in such a keep file. A file that is valid UTF-8 is
// read as UTF-8; any other is taken byte for byte, as a keep file written in
// the PC's set has it. A line holding a character the PC's set lacks can
// name no handle, and stays as it is.
void ToHandleBytes(std::vector<std::string>& lines) {
  if (!lines.empty() && lines.front().starts_with(kByteOrderMark)) {
    std::string rest = lines.front().substr(3);
    if (platform::IsValidUtf8(rest)) lines.front() = rest;
  }
  for (const std::string& line : lines) {
    if (!platform::IsValidUtf8(line)) return;
  }
  for (std::string& line : lines) platform::Utf8ToCp437(line, line);
}

}  // namespace

std::string KeepKey(const std::string& handle) {
  return UpperCase(TrimRightBlanks(handle));
}

KeepList LoadKeepList(const std::vector<std::string>& files) {
  KeepList list;
  for (const std::string& name : files) {
    const int16_t number = platform::LowestFreeFileNumber();
    TracedOpen(name, platform::FileMode::kInput, TracedAccess::kRead, number, 0);
    std::vector<std::string> lines;
    while (!platform::AtEndOfFile(number)) lines.push_back(platform::ReadLine(number));
    platform::CloseFile(number);
    ToHandleBytes(lines);
    for (const std::string& line : lines) {
      const std::string key = KeepKey(line);
      if (!key.empty()) list.insert(key);
    }
  }
  return list;
}

bool IsKeptHandle(const KeepList& list, const std::string& handle) {
  return list.count(KeepKey(handle)) > 0;
}

}  // namespace tarn
