/*
 * Checks the log writers by reading back the files they leave, and the callers line by comparing
 * it with one put together by hand. Each test sets the channel in Shared first, because the
 * writers take it from there. The callers tests also cover the flag mark, name padding, digit
 * cutting and an occupied file number 1.
 */
#include "tarn/line/line_logs.h"

#include "tarn/line/line_test_fixture.h"

namespace tarn {

namespace {

class LineLogsTest : public LineTest {};

// Logon lands between the two texts, since the held line is written before the one passed in.
TEST_F(LineLogsTest, BbsLogWithAndWithoutPendingLine) {
  Shared.Line.Channel = 1;
  WriteBbsLog("Carrier Lost!");
  EXPECT_EQ(ReadHostFile(Data("bbs.log")), "CH 1 Carrier Lost!\r\n");
  Shared.Line.PendingLogLine = "Logon";
  WriteBbsLog("Menu");
  EXPECT_EQ(ReadHostFile(Data("bbs.log")), "CH 1 Carrier Lost!\r\nCH 1 Logon\r\nCH 1 Menu\r\n");
  EXPECT_EQ(Shared.Line.PendingLogLine, "");
}

TEST_F(LineLogsTest, NetworkLogAndChannelZero) {
  Shared.Line.Channel = 0;
  WriteNetworkLog("Poll");
  EXPECT_EQ(ReadHostFile(Data("network.log")), "CH 0 Poll\r\n");
  Shared.Line.Channel = 12;
  WriteNetworkLog("Done");
  EXPECT_EQ(ReadHostFile(Data("network.log")), "CH 0 Poll\r\nCH 12 Done\r\n");
}

TEST_F(LineLogsTest, CallersEntryLine) {
  // Fixes the clock at 9:05, so the time in the line is 09:05.
  platform::SetClockForTesting(platform::LocalTime{1993, 1, 7, 9, 5, 33, 0});
  Shared.Line.Channel = 3;
  const std::string c3 = "\x03";
  struct Case {
    const char* Flag;
    int32_t Number;
    const char* Name;
    const char* ExpectedName;
    const char* Mark;
  } cases[] = {
      {"N", 42, "John", "John     ", "6@"},
      {"Y", 42, "Johnny Walker", "Johnny Walker", "7#"},
      {"n", 42, "  Al  ", "  Al     ", "7#"},
  };
  for (const Case& c : cases) {
    const std::string line = CallersEntryLine(c.Flag, c.Number, "Springfield", c.Name, "New");
    const std::string expected = c3 + "2     42" + c3 + "5: " + c3 + c.Mark + c.ExpectedName + c3 +
                                 "5 " + "Springfield" + std::string(19, ' ') + c3 + "1Ch  3 " + c3 +
                                 "609:05 " + c3 + "5New" + c3 + "0";
    EXPECT_EQ(line, expected) << c.Name;
  }
  // The nine characters are the \x03, the colour digit 2 and the last seven digits, 3456789.
  EXPECT_EQ(CallersEntryLine("N", 123456789, "", "x", "").substr(0, 9), c3 + "23456789");
}

TEST_F(LineLogsTest, CallersEntryGoesToBothFiles) {
  Shared.Line.Channel = 1;
  // The statistics file may hold number 1 for the caller.
  platform::OpenFile(Data("STATTARN.DAT"), platform::FileMode::kRandom,
                     platform::FileAccess::kReadWrite, 1, 76);
  WriteCallersEntry("N", 7, "Town", "Name", "");
  EXPECT_TRUE(platform::IsFileOpen(1));
  const std::string callers = ReadHostFile(Data("callers.lst"));
  ASSERT_FALSE(callers.empty());
  // Two literals, because in one the 2 would be read as part of the hex escape.
  EXPECT_EQ(callers.substr(0, 2),
            "\x03"
            "2");
  EXPECT_EQ(ReadHostFile(Data("bbs.log")), "CH 1 " + callers);
}

}  // namespace

}  // namespace tarn
