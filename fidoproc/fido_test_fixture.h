// A small BBS in a temporary directory for the Fido procedure tests: a data,
// a mail and a netmail directory, a fresh shared data block and a trace log
// open as file 9, so TracedOpen works as it does in a run.
#ifndef TARN_FIDOPROC_FIDO_TEST_FIXTURE_H_
#define TARN_FIDOPROC_FIDO_TEST_FIXTURE_H_

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tarn/platform/dos_files.h"
#include "tarn/records/shared_data.h"
#include "tarn/tests/support/temp_dir.h"

namespace tarn {

class FidoTestFixture : public testing::Test {
 protected:
  void SetUp() override {
    Root = Temp.path();
    for (const char* sub : {"data", "mail", "netmail"}) {
      std::filesystem::create_directory(Root + "/" + sub);
    }
    Shared = SharedDataBlock{};
    Shared.ProgramShortName = "TPURG";
    Shared.ProgramVersion = "5.60.00";
    SetField(Shared.PathsRecord, paths_record::kDataDirectory, Root + "/data");
    SetField(Shared.PathsRecord, paths_record::kMailDirectory, Root + "\\mail\\");
    Shared.Fido.NetmailDirectory = Root + "/netmail";
    platform::OpenFile(Root + "/trace.log", platform::FileMode::kOutput,
                       platform::FileAccess::kWrite, 9, 0);
  }

  void TearDown() override { platform::CloseAllFiles(); }

  std::string Data(const std::string& name) const { return Root + "/data/" + name; }
  std::string Mail(const std::string& name) const { return Root + "/mail/" + name; }
  std::string Netmail(const std::string& name) const { return Root + "/netmail/" + name; }

  static void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  static std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  static bool Exists(const std::string& path) { return std::filesystem::exists(path); }

  // Everything a dying child printed, screen and error channel alike: the
  // child sends both to this file before it runs the statement.
  std::string ScreenFile() const { return Root + "/screen.txt"; }
  void CaptureScreen() const {
    std::fflush(stdout);
    std::fflush(stderr);
    FILE* f = std::fopen(ScreenFile().c_str(), "w");
    dup2(fileno(f), 1);
    dup2(fileno(f), 2);
  }

  TempDir Temp;
  std::string Root;
};

// The statement must end the program with the fatal status after printing
// `message` as one line.
#define TPURG_EXPECT_FATAL_LINE(statement, message)                                 \
  do {                                                                              \
    EXPECT_EXIT(                                                                    \
        {                                                                           \
          CaptureScreen();                                                          \
          statement;                                                                \
        },                                                                          \
        testing::ExitedWithCode(1), "");                                            \
    EXPECT_NE(ReadFile(ScreenFile()).find(std::string(message)), std::string::npos) \
        << ReadFile(ScreenFile());                                                  \
  } while (0)

}  // namespace tarn

#endif  // TARN_FIDOPROC_FIDO_TEST_FIXTURE_H_
