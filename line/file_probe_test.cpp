/*
 * Checks the probe's three kinds of answer, and that quiet deletion leaves nothing behind, on real
 * files made through the line fixture.
 */
#include "tarn/line/file_probe.h"

#include "tarn/line/line_test_fixture.h"
#include "tarn/pc/dos_services.h"

namespace tarn {

namespace {

class FileProbeTest : public LineTest {};

TEST_F(FileProbeTest, SizesAndReasons) {
  WriteHostFile(Path("seven.txt"), "1234567");
  WriteHostFile(Path("empty.txt"), "");
  struct Case {
    std::string Name;
    int32_t Size;
  } cases[] = {{Path("seven.txt"), 7},
               {Path("SEVEN.TXT"), 7},
               {Path("empty.txt"), 0},
               {Path("missing.txt"), 0},
               {Path("nodir/missing.txt"), -1}};
  for (const Case& c : cases) {
    // 99 is no expected result, so a probe that left size unwritten would fail.
    int32_t size = 99;
    FileSizeProbe(c.Name, size);
    EXPECT_EQ(size, c.Size) << c.Name;
  }
  // Successful opens must have been closed again, and failed ones must leave no handle.
  EXPECT_EQ(pc::OpenDosHandleCount(), 0);
}

TEST_F(FileProbeTest, DeleteQuietly) {
  WriteHostFile(Path("full.txt"), "x");
  WriteHostFile(Path("empty.txt"), "");
  DeleteFileQuietly(Path("full.txt"));
  DeleteFileQuietly(Path("empty.txt"));
  DeleteFileQuietly(Path("missing.txt"));
  // The probe gives -1 here, so no file is created first and the directory stays absent.
  DeleteFileQuietly(Path("nodir/missing.txt"));
  EXPECT_FALSE(std::filesystem::exists(Path("full.txt")));
  EXPECT_FALSE(std::filesystem::exists(Path("empty.txt")));
  EXPECT_FALSE(std::filesystem::exists(Path("missing.txt")));
  EXPECT_FALSE(std::filesystem::exists(Path("nodir")));
}

}  // namespace

}  // namespace tarn
