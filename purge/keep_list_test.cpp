#include "purge/keep_list.h"

#include <gtest/gtest.h>

#include "general/traced_file.h"
#include "platform/dos_files.h"
#include "tests/support/temp_dir.h"

namespace {

// Keep files in a temporary directory, with the trace log open as file 9.
class KeepListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::OpenFile(dir_.Path("trace.log"), platform::FileMode::kOutput,
                       platform::FileAccess::kWrite, kTraceLogFileNumber, 0);
  }
  void TearDown() override { platform::CloseAllFiles(); }
  TempDir dir_;
};

TEST_F(KeepListTest, HandlesMatchWithoutCaseAndTrailingBlanks) {
  dir_.Write("keep.txt",
             "Guest\r\n"
             "FIDO GATEWAY   \n"
             "\n"
             "   \r\n"
             " Co Sysop\n"
             "Tab\t\n"
             "Last Line Without End"
             "\x1a"
             "After The End\n");
  const KeepList list = LoadKeepList({dir_.Path("keep.txt")});
  struct Case {
    std::string handle;  // as the user record holds it, padded to 40
    bool kept;
  };
  const Case cases[] = {
      {"Guest", true},
      {"GUEST", true},
      {"guest", true},
      {"Fido Gateway", true},
      {"Fido  Gateway", false},
      {"Guest2", false},
      {"Gues", false},
      {"Co Sysop", false},  // leading blanks count
      {" Co Sysop", true},
      {"Tab", false},  // only blanks are trimmed, never tabs
      {"Tab\t", true},
      {"Last Line Without End", true},
      {"After The End", false},  // a Ctrl-Z ends the text
      {"", false},               // blank lines name nobody
  };
  for (const Case& c : cases) {
    std::string padded = c.handle;
    padded.resize(40, ' ');
    EXPECT_EQ(IsKeptHandle(list, padded), c.kept) << c.handle;
    EXPECT_EQ(IsKeptHandle(list, c.handle), c.kept) << c.handle;
  }
  EXPECT_FALSE(platform::IsFileOpen(1)) << "the keep file is closed again";
  const std::string trace = dir_.Read("trace.log");
  EXPECT_NE(
      trace.find("File=" + dir_.Path("keep.txt") + "\r\n    Mode=INPUT\r\n    Access=READ\r\n"),
      std::string::npos)
      << trace;
}

TEST_F(KeepListTest, EveryFileAddsItsHandles) {
  dir_.Write("staff.txt", "Co Sysop\r\n");
  dir_.Write("gates.txt", "Fido Gateway\r\n");
  const KeepList list = LoadKeepList({dir_.Path("staff.txt"), dir_.Path("gates.txt")});
  EXPECT_TRUE(IsKeptHandle(list, "co sysop"));
  EXPECT_TRUE(IsKeptHandle(list, "fido gateway"));
  EXPECT_TRUE(LoadKeepList({}).empty());
}

TEST_F(KeepListTest, AMissingFileIsAFileError) {
  EXPECT_EXIT(LoadKeepList({dir_.Path("missing.txt")}), ::testing::ExitedWithCode(2),
              "File not found: .*missing.txt");
}

}  // namespace
