#include "tarn/line/console_device.h"

#include "tarn/line/data_files.h"
#include "tarn/platform/console.h"
#include "tarn/platform/dos_files.h"
#include "tarn/records/shared_data.h"

namespace tarn {

void OpenConsoleDevice() {
  platform::OpenFile("CONS:", platform::FileMode::kOutput, platform::FileAccess::kWrite,
                     kConsoleDeviceFileNumber, 0);
}

// The echo shows at once, as a write to the DOS device does: a colour sequence
// or a prompt without a line end must not wait in a buffer.
void WriteConsoleDevice(const std::string& text) {
  platform::WriteText(kConsoleDeviceFileNumber, text);
  platform::FlushFile(kConsoleDeviceFileNumber);
}

void WriteConsoleDeviceLineEnd() {
  platform::WriteLine(kConsoleDeviceFileNumber, "");
}

void ClearConsole() {
  platform::WriteLine(kConsoleDeviceFileNumber, Shared.Line.EscapeText + "[2J");
  platform::FlushFile(kConsoleDeviceFileNumber);
  platform::MoveCursor(1, 1);
}

}  // namespace tarn
