/*
 * Checks how file numbers are chosen and given back, using real files in a temporary directory.
 * The tests open files through the fixture and then ask the file layer which numbers are open, so
 * they depend on a table of open files that outlives a single test.
 */
#include "tarn/platform/file_number.h"

#include <gtest/gtest.h>

#include "tarn/tests/support/temp_dir.h"

namespace tarn {

namespace {

using platform::FileAccess;
using platform::FileMode;

class FileNumberTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::CloseAllFiles(); }
  // The first test leaves 1 and 7 open, so they are closed here, before Dir is destroyed.
  void TearDown() override { platform::CloseAllFiles(); }
  void Open(int16_t number, const char* name = "a.dat") {
    platform::OpenFile(Dir.Path(name), FileMode::kBinary, FileAccess::kReadWrite, number, 0);
  }
  TempDir Dir;
};

TEST_F(FileNumberTest, ThePreferredNumberWhenFreeElseTheLowestFree) {
  EXPECT_EQ(platform::FileNumberOrFree(7), 7);
  Open(1);
  Open(7, "b.dat");
  // With 1 and 7 taken, the lowest free number is 2.
  EXPECT_EQ(platform::FileNumberOrFree(7), 2) << "a caller's file on 7 stays";
  EXPECT_EQ(platform::FileNumberOrFree(1), 2);
  EXPECT_EQ(platform::FileNumberOrFree(3), 3);
}

TEST_F(FileNumberTest, TheNumberIsClosedAtTheEndOfTheBlockOnEveryWayOut) {
  const auto open_and_leave_early = [this](bool early) {
    const platform::ScopedFileNumber file(4);
    Open(file);
    EXPECT_TRUE(platform::IsFileOpen(4));
    if (early) return;
    platform::PutBytes(file, 1, reinterpret_cast<const uint8_t*>("x"), 1);
  };
  open_and_leave_early(true);
  EXPECT_FALSE(platform::IsFileOpen(4));
  open_and_leave_early(false);
  EXPECT_FALSE(platform::IsFileOpen(4));
  EXPECT_EQ(Dir.Read("a.dat"), "x");
}

TEST_F(FileNumberTest, AnEarlyCloseLeavesALaterOpenOnTheSameNumberAlone) {
  {
    platform::ScopedFileNumber file(1);
    Open(file);
    file.Close();
    EXPECT_FALSE(platform::IsFileOpen(1));
    Open(1, "b.dat");  // the caller's file now
  }
  // Close() set the held number to 0, so the destructor returned without closing b.dat.
  EXPECT_TRUE(platform::IsFileOpen(1));
  EXPECT_EQ(platform::OpenFileName(1), Dir.Path("b.dat"));
}

}  // namespace

}  // namespace tarn
