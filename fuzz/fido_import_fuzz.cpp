// ImportMessageText and MeasureMessageText on any message text. Input: two
// bytes of length offset, then the text. Checks that the import writes what
// the measure said, in lines of at most 80 characters.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tarn/fidoproc/fido_import.h"
#include "tarn/platform/dos_files.h"
#include "tarn/records/shared_data.h"

using namespace tarn;

namespace {

// The process number keeps fuzzers running side by side off each other's files.
std::string WorkFile(const char* kind) {
  return "/tmp/fido_import_fuzz." + std::to_string(getpid()) + "." + kind;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int16_t offset = static_cast<int16_t>(data[0] | (data[1] << 8));
  const std::string text(reinterpret_cast<const char*>(data + 2), size - 2);
  const std::string source = WorkFile("msg");
  const std::string target = WorkFile("bin");
  {
    std::ofstream out(source, std::ios::binary | std::ios::trunc);
    // These six bytes put the text at byte 7, counted from 1, which is the start passed below.
    out << "HEADER" << text;
  }
  // Removed so that the size check counts only bytes written for this input.
  std::filesystem::remove(target);

  const int32_t start = 7;
  // The remainder keeps its sign, so the length is up to 63 short of or past the real one; with a
  // short text it can be negative.
  const int32_t length = static_cast<int32_t>(text.size()) + (offset % 64);
  platform::OpenFile(source, platform::FileMode::kBinary, platform::FileAccess::kRead, 2, 0);
  platform::OpenFile(target, platform::FileMode::kBinary, platform::FileAccess::kReadWrite, 5, 0);
  const int32_t measured = MeasureMessageText(start, length);
  ImportMessageText(int16_t{5}, start, length);
  platform::CloseFile(5);
  platform::CloseFile(2);

  std::ifstream in(target, std::ios::binary);
  const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (written.size() != static_cast<size_t>(mail_record::kLength) + static_cast<size_t>(measured)) {
    std::abort();
  }
  // The measure covers only the text, so the walk starts after the record in front of it.
  size_t line_start = mail_record::kLength;
  while (line_start < written.size()) {
    const size_t end = written.find("\r\n", line_start);
    // The 80 leaves out the CR LF pair; a last line without one also fails.
    if (end == std::string::npos || end - line_start > 80) std::abort();
    // A lone CR or LF inside a line is found before the pair: "a\rb\r\n" gives 1 against 3.
    if (written.find_first_of("\r\n", line_start) != end) std::abort();
    line_start = end + 2;
  }
  return 0;
}
