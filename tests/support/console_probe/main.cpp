// console_probe: draws known screens with the console and screen procedures,
// for the tests that read a real terminal back.
//
//   console_probe layout   banner, status line, column headers and 30 list
//                          lines scrolling in rows 13-24; then waits for a key
//   console_probe glyphs   every byte of the PC character set, 32 to a row,
//                          and a text holding an escape sequence; then waits
//   console_probe wrap     a window of rows 5-8 filled past its bottom by
//                          lines longer than 80 columns; then waits
//   console_probe keys     prints "READY", then "KEY <hex bytes>" for each key
//                          until "q", "END" at the end of the input,
//                          "INTERRUPTED" after Ctrl-C
//
// Every mode ends through EndProgram, as the real program does.
#include <cstdio>
#include <string>

#include "tarn/general/screen.h"
#include "tarn/platform/clock.h"
#include "tarn/platform/console.h"
#include "tarn/platform/keyboard.h"
#include "tarn/platform/program_end.h"
#include "tarn/records/shared_data.h"

using namespace tarn;

namespace {

// Waits for a key (or the end of the input) the way the purge's prompt does.
void WaitForKey() {
  platform::FlushConsole();
  for (;;) {
    if (platform::InterruptRequested()) return;
    if (platform::PollKey().Status != platform::KeyStatus::kNone) return;
    platform::SleepMilliseconds(10);
  }
}

std::string TwoDigits(int n) {
  char text[8];
  std::snprintf(text, sizeof text, "%02d", n);
  return text;
}

void Layout() {
  Shared.ProgramTitle = "TARN User Purger";
  Shared.ProgramVersion = "5.60.00";
  Shared.ReleaseDate = "7th January 1993";
  ShowBanner(0);
  ShowStatusLine("Earlier status text that is longer");
  ShowStatusLine("Purging Users");
  platform::MoveCursor(11, 1);
  platform::ConsoleWriteLine(std::string(40, ' ') + "                Days From");
  platform::ConsoleWriteLine("Handle" + std::string(34, ' ') +
                             "    Security    Last Call    Delete?");
  platform::SetTextWindow(13, 24);
  for (int i = 1; i <= 30; ++i) {
    if (i == 29) platform::SetConsoleColour(12, 1);  // left set: the end must reset it
    platform::ConsoleWriteLine("List line " + TwoDigits(i));
  }
  WaitForKey();
  ResetTextWindow();
}

void Glyphs() {
  ResetTextWindow();
  platform::ClearWindow();
  for (int row = 0; row < 8; ++row) {
    std::string bytes;
    for (int i = 0; i < 32; ++i) bytes += static_cast<char>(row * 32 + i);
    platform::ConsoleWriteLine(bytes);
  }
  platform::ConsoleWriteLine("A\x1b[2J\x1b[1;1HB\rC\nD");
  platform::ConsoleWriteLine("after");
  WaitForKey();
}

void Wrap() {
  ResetTextWindow();
  platform::ClearWindow();
  for (int row = 1; row <= 4; ++row) platform::ConsoleWriteLine("Above " + TwoDigits(row));
  platform::MoveCursor(10, 1);
  platform::ConsoleWriteLine("Below");
  platform::SetTextWindow(5, 8);
  for (int i = 1; i <= 3; ++i) {
    const std::string head = "Long " + TwoDigits(i) + " ";
    platform::ConsoleWriteLine(head + std::string(80 - head.size(), '-') + "tail " + TwoDigits(i));
  }
  WaitForKey();
}

void Keys() {
  platform::ConsoleWriteLine("READY");
  for (;;) {
    if (platform::InterruptRequested()) {
      platform::ConsoleWriteLine("INTERRUPTED");
      platform::EndProgram(platform::kExitFatal);
    }
    const platform::KeyPoll poll = platform::PollKey();
    if (poll.Status == platform::KeyStatus::kEnd || poll.Status == platform::KeyStatus::kError) {
      platform::ConsoleWriteLine("END");
      return;
    }
    if (poll.Status == platform::KeyStatus::kNone) {
      platform::SleepMilliseconds(10);
      continue;
    }
    std::string hex = "KEY ";
    for (const char c : poll.Key) {
      char digits[4];
      std::snprintf(digits, sizeof digits, "%02x", static_cast<unsigned char>(c));
      hex += digits;
    }
    platform::ConsoleWriteLine(hex);
    if (poll.Key == "q") return;
  }
}

}  // namespace

int main(int argc, char** argv) {
  platform::InitConsole();
  platform::InstallInterruptHandlers();
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "layout") {
    Layout();
  } else if (mode == "glyphs") {
    Glyphs();
  } else if (mode == "wrap") {
    Wrap();
  } else if (mode == "keys") {
    Keys();
  } else {
    platform::EndWithFatalMessage("usage: console_probe layout|glyphs|wrap|keys");
  }
  platform::EndProgram(platform::kExitNormal);
}
