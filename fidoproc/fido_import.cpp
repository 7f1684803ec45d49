/*
 * Converts the text of a Fido message held in file 2 into lines for the BBS. One walker reads the
 * source in blocks, splits and filters it, and hands each finished line to a callback; importing
 * writes that line, measuring adds up its size. Sharing the walker keeps the measured count equal
 * to the bytes written.
 */
#include "tarn/fidoproc/fido_import.h"

#include <array>
#include <string>

#include "tarn/platform/dos_files.h"
#include "tarn/records/shared_data.h"

namespace tarn {

namespace {

constexpr int64_t kSourceBlock = 1024;
constexpr size_t kLineWidth = 80;
constexpr char kSoftLineEnd = static_cast<char>(141);

bool IsDroppedLine(const std::string& line) {
  return (!line.empty() && line[0] == '\x01') || line.compare(0, 5, "AREA:") == 0 ||
         line.compare(0, 7, "SEEN-BY") == 0;
}

// Walks the text as the BBS wants it, handing each output line (without its
// CR LF) to `emit`.
template <typename Emit>
void WalkMessageText(int32_t start, int32_t length, Emit emit) {
  std::array<uint8_t, kSourceBlock> block{};
  std::string line;
  line.reserve(kLineWidth);
  platform::SeekFile(2, start);
  int64_t read = 0;
  while (read < length) {
    const int64_t want = length - read < kSourceBlock ? length - read : kSourceBlock;
    // Position 0 reads on from the seek above.
    const int64_t got = platform::GetBytes(2, 0, block.data(), want);
    read += want;
    for (int64_t i = 0; i < got; ++i) {
      const char c = static_cast<char>(block[static_cast<size_t>(i)]);
      if (c == '\r' || c == kSoftLineEnd) {
        // Only here are lines filtered: pieces cut at 80 characters and a last line without a CR
        // are emitted unchecked.
        if (!IsDroppedLine(line)) emit(line);
        line.clear();
      } else if (c == '\n') {
        continue;
      } else {
        line += c;
        // Blanks at positions 70 and 82 of an 85-character line give lines of 69 and 15
        // characters; the blank at the cut is dropped.
        if (line.size() == kLineWidth) {
          const size_t blank = line.rfind(' ');
          if (blank == std::string::npos) {
            emit(line);
            line.clear();
          } else {
            emit(line.substr(0, blank));
            line.erase(0, blank + 1);
          }
        }
      }
    }
    if (got < want) break;  // the source ended before the length it was given
  }
  if (!line.empty()) emit(line);
}

}  // namespace

void ImportMessageText(const int16_t& fileNumber, const int32_t& start, const int32_t& length) {
  const int16_t target = fileNumber;
  // The length plus one is the first free position, and the 0 used below carries on from there.
  platform::PutBytes(target, platform::FileLength(target) + 1, Shared.MailRecord.data(),
                     mail_record::kLength);
  WalkMessageText(start, length, [target](const std::string& line) {
    const std::string out = line + "\r\n";
    platform::PutBytes(target, 0, reinterpret_cast<const uint8_t*>(out.data()),
                       static_cast<int64_t>(out.size()));
  });
}

int32_t MeasureMessageText(const int32_t& start, const int32_t& length) {
  int32_t total = 0;
  WalkMessageText(start, length, [&total](const std::string& line) {
    total += static_cast<int32_t>(line.size()) + 2;
  });
  return total;
}

}  // namespace tarn
