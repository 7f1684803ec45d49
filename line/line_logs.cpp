/*
 * Formats channel-stamped lines and appends them to files under the data directory. Both log
 * writers go through LogLine and AppendLines, so the channel is the one in Shared.Line at the
 * moment of writing. WriteCallersEntry builds its line once, appends it to the callers list and
 * hands it on to WriteBbsLog, which puts a held-back line ahead of it.
 */
#include "tarn/line/line_logs.h"

#include "tarn/general/text.h"
#include "tarn/line/number_text.h"
#include "tarn/platform/clock.h"
#include "tarn/platform/dos_files.h"
#include "tarn/platform/file_number.h"
#include "tarn/records/shared_data.h"

namespace tarn {

namespace {

std::string LogLine(const std::string& text) {
  return "CH" + PlainNumberText(Shared.Line.Channel) + " " + text;
}

// An empty first is skipped, but second is written even when empty. Both go out under one opening
// of the file.
void AppendLines(const std::string& name, int16_t number, const std::string& first,
                 const std::string& second) {
  const platform::ScopedFileNumber file(number);
  platform::OpenFile(name, platform::FileMode::kAppend, platform::FileAccess::kWrite, file, 0);
  if (!first.empty()) platform::WriteLine(file, first);
  platform::WriteLine(file, second);
}

// Pads with blanks or cuts, so the result is exactly width characters.
std::string Fit(std::string text, size_t width) {
  text.resize(width, ' ');
  return text;
}

}  // namespace

void WriteBbsLog(const std::string& text) {
  LineData& line = Shared.Line;
  std::string pending;
  if (!line.PendingLogLine.empty()) {
    pending = LogLine(line.PendingLogLine);
    // Emptied so the next call does not write it again.
    line.PendingLogLine.clear();
  }
  AppendLines(line.DataDirectoryPrefix + "bbs.log", platform::LowestFreeFileNumber(), pending,
              LogLine(text));
}

void WriteNetworkLog(const std::string& text) {
  AppendLines(Shared.Line.DataDirectoryPrefix + "network.log", platform::LowestFreeFileNumber(), "",
              LogLine(text));
}

std::string CallersEntryLine(const std::string& flag, int32_t number, const std::string& wide,
                             const std::string& name, const std::string& tail) {
  const std::string c3(1, '\x03');
  std::string digits = LongToText(number);
  // Keeps the last seven digits: 42 gets five blanks in front, 123456789 becomes 3456789.
  digits = digits.size() < 7 ? std::string(7 - digits.size(), ' ') + digits
                             : digits.substr(digits.size() - 7);
  // John is padded to 9 columns, while Johnny Walker keeps all 13.
  const size_t name_width = std::max<size_t>(TrimBlanks(name).size(), 9);
  std::string line = c3 + "2" + digits + c3 + "5: ";
  line += flag == "N" ? c3 + "6@" : c3 + "7#";
  line += Fit(name, name_width) + c3 + "5 " + Fit(wide, 30) + c3 + "1Ch ";
  line += FormatNumber(2, 0, static_cast<float>(Shared.Line.Channel));
  line += " " + c3 + "6" + platform::TimeText().substr(0, 5) + " " + c3 + "5" + tail + c3 + "0";
  return line;
}

void WriteCallersEntry(const std::string& flag, const int32_t& number, const std::string& wide,
                       const std::string& name, const std::string& tail) {
  const std::string line = CallersEntryLine(flag, number, wide, name, tail);
  // File 1 may be holding the statistics file for the caller: then another number serves.
  AppendLines(Shared.Line.DataDirectoryPrefix + "CALLERS.LST", platform::FileNumberOrFree(1), "",
              line);
  // substr would throw on npos, so a line of blanks becomes an empty string.
  const size_t start = line.find_first_not_of(' ');
  WriteBbsLog(start == std::string::npos ? std::string() : line.substr(start));
}

}  // namespace tarn
