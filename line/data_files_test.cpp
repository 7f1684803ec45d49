/*
 * Prepares files of known size in a test directory, opens them through the functions under test
 * and checks the returned counts and the bytes left on disk. The message base tests rely on the
 * mail directory and base name set by the fixture.
 */
#include "tarn/line/data_files.h"

#include "tarn/line/line_test_fixture.h"

namespace tarn {

namespace {

class DataFilesTest : public LineTest {
 protected:
  void SetUp() override {
    LineTest::SetUp();
    std::filesystem::create_directory(Dir / "mail");
    Shared.Line.TrimmedMailDirectory = Path("mail");
    Shared.Line.MessageBaseName = "GENERAL";
  }
};

TEST_F(DataFilesTest, ScanFileLengthenedToTheWantedCount) {
  struct Case {
    int32_t Wanted;
    // At 4 bytes a record, 12 wanted records need 48 bytes; for 8 wanted, the 10 present stay at
    // 40.
    size_t ExpectedSize;
  } cases[] = {{12, 48}, {8, 40}};
  for (const Case& c : cases) {
    std::string ten(40, '\x11');
    WriteHostFile(Path("mail/GENERAL.QSC"), ten);
    Shared.Line.ScanRecordCount = c.Wanted;
    EXPECT_EQ(OpenScanFile(), 10);
    // Closed before the bytes are read back, which also frees number 3 for the next case.
    platform::CloseFile(3);
    const std::string bytes = ReadHostFile(Path("mail/GENERAL.QSC"));
    ASSERT_EQ(bytes.size(), c.ExpectedSize) << c.Wanted;
    EXPECT_EQ(bytes.substr(40), std::string(c.ExpectedSize - 40, '\0'));
    EXPECT_EQ(bytes.substr(0, 40), ten);
  }
}

TEST_F(DataFilesTest, EmptyStatisticsFileGetsOneRecord) {
  // The pattern shows which bytes are cleared: the counters become 0, while bytes 32 to 39 keep
  // 0x55.
  Shared.StatisticsRecord.Bytes.fill(0x55);
  WriteHostFile(Data("STATTARN.DAT"), "");
  OpenStatisticsFile();
  EXPECT_TRUE(platform::IsFileOpen(1));
  platform::CloseFile(1);
  const std::string bytes = ReadHostFile(Data("STATTARN.DAT"));
  ASSERT_EQ(bytes.size(), 76u);
  EXPECT_EQ(bytes.substr(0, 32), std::string(32, '\0'));
  EXPECT_EQ(bytes.substr(32, 8), std::string(8, '\x55'));
  EXPECT_EQ(bytes.substr(40), std::string(36, '\0'));
}

TEST_F(DataFilesTest, CountsDropTheRemainder) {
  // Half a record is left over here, and the next file is one byte short of a third record.
  WriteHostFile(Data("userfile.dat"), std::string(1048 * 3 + 524, 'u'));
  EXPECT_EQ(OpenUserFile(), 3);
  WriteHostFile(Path("database.cfg"), std::string(131 * 2 + 130, 'd'));
  EXPECT_EQ(OpenDatabaseConfig(), 2);
  WriteHostFile(Path("mail/GENERAL.DAT"), std::string(582 * 5, 'm'));
  EXPECT_EQ(OpenMessageBase(), 5);
  // The length is above 65535, so a result cut to 16 bits would fail the check.
  WriteHostFile(Path("mail/GENERAL.BIN"), std::string(100001, 'b'));
  EXPECT_EQ(OpenMessageBinary(), 100001);
  EXPECT_EQ(OpenMainConfig(), 0) << "a missing MAIN.CFG is created empty";
  // All five files stay open together, which requires their numbers to differ.
  for (int16_t n : {9, 8, 2, 11, 6}) EXPECT_TRUE(platform::IsFileOpen(n)) << n;
}

}  // namespace

}  // namespace tarn
