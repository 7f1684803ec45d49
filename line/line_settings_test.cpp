/*
 * Writes configuration files for the loaders, runs them and checks what arrives in Shared.
 * WriteMainConfig and WritePaths build whole binary records through the same field definitions the
 * loaders read with, so length and layout agree on both sides. The tests cover out-of-range
 * settings, an empty paths file, file number 1 in use and different command tails.
 */
#include "tarn/line/line_settings.h"

#include "tarn/line/line_test_fixture.h"
#include "tarn/platform/clock.h"

namespace tarn {

namespace {

class LineSettingsTest : public LineTest {
 protected:
  void WriteMainConfig(int16_t lines, int32_t setting80, int16_t port_kind) {
    MainConfigRecordBuffer record;
    SetField(record, main_config_record::kLineCount, lines);
    SetField(record, main_config_record::kSetting80, setting80);
    SetField(record, main_config_record::kPortKind, port_kind);
    SetField(record, main_config_record::kText161, "ABC");
    SetField(record, main_config_record::kText302, "  X Y");
    WriteHostFile(Path("main.cfg"),
                  std::string(reinterpret_cast<const char*>(record.data()), record.kLength));
  }
  void WritePaths(const std::string& data_directory) {
    PathsRecordBuffer record;
    for (int n = 1; n <= 9; ++n) SetField(record, paths_record::Path(n), "P" + std::to_string(n));
    // Set after the loop because this is the same field as Path(3); set earlier, it would be
    // overwritten with P3.
    SetField(record, paths_record::kDataDirectory, data_directory);
    SetField(record, paths_record::kMailDirectory, "C:\\BBS\\MAIL\\");
    WriteHostFile(Path("syspaths.cfg"),
                  std::string(reinterpret_cast<const char*>(record.data()), record.kLength));
  }
};

TEST_F(LineSettingsTest, LineCountAndSettingCorrectedInMemoryOnly) {
  // Covers both sides of each limit: 1 and 64 stay, while 0, 65 and -1 become 4; 89 becomes 90 and
  // 91 stays.
  struct Case {
    int16_t Lines, ExpectedLines;
    int32_t Setting, ExpectedSetting;
  } cases[] = {{0, 4, 30, 90}, {65, 4, 90, 90}, {-1, 4, 91, 91}, {1, 1, 89, 90}, {64, 64, 0, 90}};
  for (const Case& c : cases) {
    WriteMainConfig(c.Lines, c.Setting, 2);
    LoadLineSettings();
    EXPECT_EQ(GetField(Shared.MainConfigRecord, main_config_record::kLineCount), c.ExpectedLines);
    EXPECT_EQ(GetField(Shared.MainConfigRecord, main_config_record::kSetting80), c.ExpectedSetting);
    EXPECT_FALSE(platform::IsFileOpen(6));
  }
  // The last case wrote 64, stored low byte first as 40 00. The explicit length keeps the zero
  // byte in the string.
  EXPECT_EQ(ReadHostFile(Path("main.cfg")).substr(210, 2), std::string("\x40\x00", 2));
  EXPECT_EQ(Shared.Line.PortKind, 2);
  EXPECT_EQ(Shared.Line.MainConfigText161, "ABC");
  // Only blanks on the right are trimmed, so the leading two stay.
  EXPECT_EQ(Shared.Line.MainConfigText302, "  X Y");
}

TEST_F(LineSettingsTest, ColourTableFilled) {
  // Cleared so that the values checked below must come from this load.
  Shared.Line.ColourTable = ColourTableData{};
  WriteMainConfig(4, 90, 0);
  LoadLineSettings();
  const ColourTableData& t = Shared.Line.ColourTable;
  EXPECT_EQ(t.Intensity[4], 1);
  EXPECT_EQ(t.Foreground[4], 7);
  EXPECT_EQ(t.Background[4], 4);
  EXPECT_EQ(t.Foreground[23], 0);
  EXPECT_EQ(t.Background[23], 6);
  EXPECT_EQ(t.Intensity[35], 1);
  EXPECT_EQ(t.Background[35], 6);
  EXPECT_EQ(t.Foreground[0], 0);
}

TEST_F(LineSettingsTest, PathsAndNetworkFile) {
  // The three blanks must go before the backslash is added.
  WritePaths(Data("") + "   ");
  WriteHostFile(Data("net.1"), "name=x\r\nSYSTEMID=  417\r\nnetdir=C:\\NET  \r\nSystemId=418\r\n");
  LoadLinePaths();
  EXPECT_EQ(Shared.Line.MainDirectoryPrefix, "P1\\");
  EXPECT_EQ(Shared.Line.PathPrefix2, "P2\\");
  EXPECT_EQ(Shared.Line.DataDirectoryPrefix, Data("") + "\\");
  EXPECT_EQ(Shared.Line.PathPrefix5, "P5\\");
  EXPECT_EQ(Shared.Line.ControlDirectoryPrefix, "P6\\");
  EXPECT_EQ(Shared.Line.PathPrefix7, "P7\\");
  EXPECT_EQ(Shared.Line.TrimmedMailDirectory, "C:\\BBS\\MAIL");
  // SystemId=418 comes after 417 and replaces it; the case of the key does not matter.
  EXPECT_EQ(Shared.Line.SystemId, 418);
  EXPECT_EQ(Shared.Line.NetworkDirectoryPrefix, "C:\\NET\\");
  // netdir= changes the prefix only; the record in memory keeps P4.
  EXPECT_EQ(GetField(Shared.PathsRecord, paths_record::kNetworkDirectory).substr(0, 2), "P4");
  EXPECT_FALSE(platform::IsFileOpen(1));
}

TEST_F(LineSettingsTest, EmptyPathsFileStillReadsTheNetworkFile) {
  WriteHostFile(Path("syspaths.cfg"), "");
  Shared.Line.DataDirectoryPrefix = Data("");
  Shared.Line.MainDirectoryPrefix = "kept\\";
  WriteHostFile(Data("NET.1"), "systemid=9\r\n");
  LoadLinePaths();
  EXPECT_EQ(Shared.Line.MainDirectoryPrefix, "kept\\");
  EXPECT_EQ(Shared.Line.SystemId, 9);
  // Neither file supplied a network directory, so the prefix stays empty.
  EXPECT_EQ(Shared.Line.NetworkDirectoryPrefix, "");
}

TEST_F(LineSettingsTest, FileOneHeldByTheCallerIsLeftAlone) {
  WritePaths(Data(""));
  WriteHostFile(Data("NET.1"), "systemid=5\r\n");
  platform::OpenFile(Data("STATTARN.DAT"), platform::FileMode::kRandom,
                     platform::FileAccess::kReadWrite, 1, 76);
  LoadLinePaths();
  EXPECT_EQ(Shared.Line.SystemId, 5);
  // Number 1 must still belong to the caller's file after the two others were read.
  EXPECT_TRUE(platform::IsFileOpen(1));
  EXPECT_EQ(platform::OpenFileName(1), Data("STATTARN.DAT"));
}

TEST_F(LineSettingsTest, RandomNumbersSeededFromTheCommandTail) {
  WritePaths(Data(""));
  struct Case {
    const char* Tail;
    int N;
  } cases[] = {{"3 /X", 3}, {"", 0}, {"12345", 1234}, {"   1234 /X", 1234}, {"/BATCH", 0}};
  for (const Case& c : cases) {
    Shared.CommandTail.AsTyped = c.Tail;
    LoadLinePaths();
    const double first = platform::RandomNumber();
    // Seeding again with the expected value must give the same first number. /BATCH does not start
    // with a digit, so its seed is 7.
    platform::SeedRandom(static_cast<uint32_t>(7 + 7 * c.N));
    EXPECT_EQ(first, platform::RandomNumber()) << c.Tail;
  }
  Shared.CommandTail = CommandTailText{};
}

}  // namespace

}  // namespace tarn
