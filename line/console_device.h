// The DOS console device "CONS:", open for output as file 15: the local echo
// of what the caller is sent.
#ifndef TARN_LINE_CONSOLE_DEVICE_H_
#define TARN_LINE_CONSOLE_DEVICE_H_

#include <string>

namespace tarn {

void OpenConsoleDevice();
// Writes the text to file 15, without a line end.
void WriteConsoleDevice(const std::string& text);
void WriteConsoleDeviceLineEnd();
// ESC "[2J" and a line end to the console device, then the cursor to row 1, column 1.
void ClearConsole();

}  // namespace tarn

#endif  // TARN_LINE_CONSOLE_DEVICE_H_
