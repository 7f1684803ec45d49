#include "tarn/purge/keep_list.h"

#include <gtest/gtest.h>

#include "tarn/general/traced_file.h"
#include "tarn/platform/dos_files.h"
#include "tarn/tests/support/temp_dir.h"

namespace tarn {

namespace {

// Keep files in a temporary directory, with the trace log open as file 9.
class KeepListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::OpenFile(Dir.Path("trace.log"), platform::FileMode::kOutput,
                       platform::FileAccess::kWrite, kTraceLogFileNumber, 0);
  }
  void TearDown() override { platform::CloseAllFiles(); }
  TempDir Dir;
};

TEST_F(KeepListTest, HandlesMatchWithoutCaseAndTrailingBlanks) {
  Dir.Write("keep.txt",
            "Guest\r\n"
            "FIDO GATEWAY   \n"
            "\n"
            "   \r\n"
            " Co Sysop\n"
            "Tab\t\n"
            "Last Line Without End"
            "\x1a"
            "After The End\n");
  const KeepList list = LoadKeepList({Dir.Path("keep.txt")});
  struct Case {
    std::string Handle;  // as the user record holds it, padded to 40
    bool Kept;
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
    std::string padded = c.Handle;
    padded.resize(40, ' ');
    EXPECT_EQ(IsKeptHandle(list, padded), c.Kept) << c.Handle;
    EXPECT_EQ(IsKeptHandle(list, c.Handle), c.Kept) << c.Handle;
  }
  EXPECT_FALSE(platform::IsFileOpen(1)) << "the keep file is closed again";
  const std::string trace = Dir.Read("trace.log");
  EXPECT_NE(
      trace.find("File=" + Dir.Path("keep.txt") + "\r\n    Mode=INPUT\r\n    Access=READ\r\n"),
      std::string::npos)
      << trace;
}

TEST_F(KeepListTest, EveryFileAddsItsHandles) {
  Dir.Write("staff.txt", "Co Sysop\r\n");
  Dir.Write("gates.txt", "Fido Gateway\r\n");
  const KeepList list = LoadKeepList({Dir.Path("staff.txt"), Dir.Path("gates.txt")});
  EXPECT_TRUE(IsKeptHandle(list, "co sysop"));
  EXPECT_TRUE(IsKeptHandle(list, "fido gateway"));
  EXPECT_TRUE(LoadKeepList({}).empty());
}

// The handles are in the PC's character set; a keep file written on Linux
// is UTF-8. Each file is read in the set it is in.
TEST_F(KeepListTest, AUtf8FileIsComparedInThePcsCharacterSet) {
  const std::string jose =
      "Jos\x82 Garc\xA1"
      "a";  // as the user file holds it
  struct Case {
    const char* What;
    std::string Bytes;
    std::vector<std::string> Kept, NotKept;
  };
  const std::vector<Case> cases = {
      {"UTF-8",
       "Jos\xC3\xA9 Garc\xC3\xAD"
       "a\r\n",
       {jose,
        "JOS\x82 GARC\xA1"
        "A"},
       {"Jos\xC3\xA9 Garc\xC3\xAD"
        "a"}},
      {"UTF-8 with a byte order mark",
       "\xEF\xBB\xBFJos\xC3\xA9 Garc\xC3\xAD"
       "a\nGuest\n",
       {jose, "Guest"},
       {}},
      {"the PC's set, byte for byte",
       "Jos\x82 Garc\xA1"
       "a\r\n",
       {jose},
       {}},
      // One byte that is no UTF-8 makes the whole file the PC's.
      {"the PC's set, with one line that looks like UTF-8",
       "M\x81ller\r\nJos\xC3\xA9\r\n",
       {"M\x81ller", "Jos\xC3\xA9"},
       {"Jos\x82"}},
      // A character the PC's set lacks names nobody; the other lines count.
      {"UTF-8 with a character the PC lacks",
       "\xC5\x81ukasz\nJos\xC3\xA9 Garc\xC3\xAD"
       "a\n",
       {jose},
       {"?ukasz", "ukasz", "Lukasz"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    Dir.Write("keep.txt", c.Bytes);
    const KeepList list = LoadKeepList({Dir.Path("keep.txt")});
    for (const std::string& handle : c.Kept) EXPECT_TRUE(IsKeptHandle(list, handle)) << handle;
    for (const std::string& handle : c.NotKept) EXPECT_FALSE(IsKeptHandle(list, handle)) << handle;
  }
}

TEST_F(KeepListTest, AMissingFileIsAFileError) {
  EXPECT_EXIT(LoadKeepList({Dir.Path("missing.txt")}), ::testing::ExitedWithCode(2),
              "File not found: .*missing.txt");
}

}  // namespace

}  // namespace tarn
