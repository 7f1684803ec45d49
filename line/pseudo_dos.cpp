/*
 * Runs a small command prompt one key at a time. The text typed so far is kept in
 * Shared.Line.DosCommandLine between calls, so the line's other work can go on between two keys.
 */
#include "tarn/line/pseudo_dos.h"

#include "tarn/line/console_device.h"
#include "tarn/platform/keyboard.h"
#include "tarn/platform/shell.h"
#include "tarn/records/shared_data.h"

namespace tarn {

void PseudoDosStep() {
  LineData& line = Shared.Line;
  const platform::KeyPoll poll = platform::PollKey();
  if (poll.Status != platform::KeyStatus::kKey || poll.Key.empty()) return;
  const std::string& key = poll.Key;
  if (key == line.EscapeText) {
    line.ConsoleEcho = 1;
    ClearConsole();
    return;
  }
  if (key == "\b") {
    // With nothing typed nothing is written, which keeps backspace from eating into the prompt.
    if (!line.DosCommandLine.empty()) {
      line.DosCommandLine.pop_back();
      WriteConsoleDevice("\b \b");
    }
    return;
  }
  if (key == line.EnterKeyText) {
    WriteConsoleDeviceLineEnd();
    // Enter on an empty line runs no command but still shows the title and prompt again.
    if (!line.DosCommandLine.empty()) platform::RunShellCommand(line.DosCommandLine);
    line.DosCommandLine.clear();
    WriteConsoleDeviceLineEnd();
    WriteConsoleDevice(std::string(kPseudoDosTitle) + "\r\n");
    WriteConsoleDevice(kPseudoDosPrompt);
    return;
  }
  WriteConsoleDevice(key);
  line.DosCommandLine += key;
}

}  // namespace tarn
