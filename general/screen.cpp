// The screen layout: the banner on rows 1-9, the status line on row 9 and a
// scrolling window below; and the command interpreter, run without spoiling
// that layout.
#include "tarn/general/screen.h"

#include <string>

#include "tarn/general/text.h"
#include "tarn/platform/console.h"
#include "tarn/platform/dos_files.h"
#include "tarn/platform/dos_names.h"
#include "tarn/platform/shell.h"
#include "tarn/records/shared_data.h"

namespace tarn {

namespace {

constexpr int kStatusRow = 9;
constexpr int kBannerLines = 9;
// Rows above this one are the banner's; a command's output starts one row up
// only below it.
constexpr int kCommandRowLimit = 10;
constexpr int kStatusWindowTop = 10;
constexpr int kStatusWindowBottom = 24;
constexpr int kStatusBlanks = 78;

// A command's output begins on the row above the cursor (when that row is
// not the banner's), and the cursor comes back to column 1 of its own row
// afterwards.
template <typename Action>
void WithCommandCursor(Action action) {
  const int row = platform::CursorRow();
  if (row > kCommandRowLimit) platform::MoveCursor(row - 1, 1);
  action();
  platform::MoveCursor(row, 1);
}

}  // namespace

void ResetTextWindow() {
  platform::SetTextWindow(1, platform::kScreenRows);
}

void ShowStatusLine(const std::string& text) {
  ResetTextWindow();
  platform::MoveCursor(kStatusRow, 1);
  platform::ConsoleWriteLine(std::string(kStatusBlanks, ' '));
  platform::MoveCursor(kStatusRow, 1);
  platform::ConsoleWriteLine(text);
  platform::SetTextWindow(kStatusWindowTop, kStatusWindowBottom);
  platform::ClearWindow();
}

std::string BannerLine(int line) {
  switch (line) {
    case 1:
      return Shared.ProgramTitle + " " + Shared.ProgramVersion;
    case 2:
      return std::string(BannerLine(1).size(), '=');
    case 4:
      return "Linux edition by the tpurg project (MIT licence), release of " + Shared.ReleaseDate;
    case 5:
      return "    Manual: man tpurg (doc/tpurg.1 in the source tree), and README.md";
    case 6:
      return "        Licence: MIT, see the LICENSE file";
    case 7:
      return "        Fault reports: the tpurg project's issue tracker";
    default:
      return "";
  }
}

void ShowBanner(int16_t file_number) {
  ResetTextWindow();
  platform::ClearWindow();
  for (int line = 1; line <= kBannerLines; ++line) platform::ConsoleWriteLine(BannerLine(line));
  if (file_number > 0) {
    for (int line = 1; line <= kBannerLines; ++line) {
      platform::WriteLine(file_number, BannerLine(line));
    }
  }
}

void RunCommand(const std::string& command) {
  WithCommandCursor([&] { platform::RunShellCommand(command); });
}

// The change is made in the program itself: a directory change in a child
// shell would not outlive the child. The path is never handed to a shell, so
// whatever a configuration file holds, it cannot run a command.
void ChangeDirectory(std::string& path) {
  path = StripTrailingBackslash(path);
  if (path.size() >= 2 && path[1] == ':') {
    // Selecting the drive shows nothing, as its output went to NUL.
    WithCommandCursor([&] { platform::SelectDrive(path[0]); });
  }
  std::string directory = path;
  const std::string target = NormalizeDirectory(directory);
  WithCommandCursor([&] {
    if (target.empty()) return;  // "cd" alone changes nothing
    if (!platform::ChangeCurrentDirectory(target)) {
      platform::ConsoleWriteLine("Invalid directory: " + path);
    }
  });
}

}  // namespace tarn
