// A fresh line for each test: an emptied line part of the shared data block,
// an emulated PC at power-on, a temporary directory as the current one, and
// the console written to a file.
#ifndef TARN_LINE_LINE_TEST_FIXTURE_H_
#define TARN_LINE_LINE_TEST_FIXTURE_H_

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tarn/line/colour_table.h"
#include "tarn/line/driver/serial_driver.h"
#include "tarn/pc/machine.h"
#include "tarn/pc/serial_peer.h"
#include "tarn/pc/uart.h"
#include "tarn/platform/console.h"
#include "tarn/platform/dos_files.h"
#include "tarn/platform/dos_names.h"
#include "tarn/records/shared_data.h"
#include "tarn/tests/support/console_capture.h"
#include "tarn/tests/support/temp_dir.h"

namespace tarn {

class LineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::CloseAllFiles();
    Dir = Temp.path();
    SavedDir = std::filesystem::current_path();
    std::filesystem::current_path(Dir);
    platform::ChangeCurrentDirectory(Dir);
    std::filesystem::create_directory(Dir / "data");
    pc::ResetPc();
    ResetSerialDriver();
    Shared.Line = LineData{};
    Shared.MainConfigRecord.Clear();
    Shared.PathsRecord.Clear();
    Shared.StatisticsRecord.Clear();
    Shared.Line.DataDirectoryPrefix = Data("");
    Shared.Line.ControlDirectoryPrefix = Data("");
    Shared.Line.EscapeText = "\x1B";
    Shared.Line.EnterKeyText = "\r";
    FillColourTable();
  }

  void TearDown() override {
    platform::CloseAllFiles();
    pc::ResetPc();
    platform::SetClockForTesting(std::nullopt);
    std::filesystem::current_path(SavedDir);
    platform::ChangeCurrentDirectory(SavedDir.string());
  }

  // A host path in the data directory, usable as a DOS name.
  std::string Data(const std::string& name) { return (Dir / "data").string() + "/" + name; }
  std::string Path(const std::string& name) { return (Dir / name).string(); }

  static std::string ReadHostFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static void WriteHostFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  std::string Screen() { return Capture.Output(); }

  // A caller line on the built-in driver: UART at 2F8h, IRQ 3, wired to peer_.
  void WireCallerLine(int16_t channel = 1) {
    pc::AttachUart(0x2F8, 3, &Peer);
    Shared.Line.Channel = channel;
    Shared.Line.UartBase = 0x2F8;
  }

  // Captures the console device's output in a file under number 15.
  void CaptureConsoleDevice() {
    platform::OpenFile(Path("cons.txt"), platform::FileMode::kOutput, platform::FileAccess::kWrite,
                       15, 0);
  }
  std::string ConsoleDevice() {
    platform::FlushFile(15);
    return ReadHostFile(Path("cons.txt"));
  }

  TempDir Temp;
  std::filesystem::path Dir;
  std::filesystem::path SavedDir;
  ConsoleCapture Capture;
  pc::SerialPeer Peer;
};

}  // namespace tarn

#endif  // TARN_LINE_LINE_TEST_FIXTURE_H_
