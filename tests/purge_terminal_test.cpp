// The interactive purge on a real terminal: tmux runs the binary, the test
// types the answers and reads the screen back.
#include <gtest/gtest.h>

#include "tests/support/bbs_fixture.h"
#include "tests/support/tmux_session.h"

namespace {

BbsTree Tree() {
  BbsTree tree;
  tree.users = {{"First To Ask", 10, DaysAgo(500)},
                {"Recent", 10, DaysAgo(3)},
                {"Second To Ask", 10, DaysAgo(700)},
                {"Third \x03 Heart", 10, DaysAgo(900)}};
  tree.mail = {{1, 0, "x"}, {3, 0, "y"}};
  tree.networks = {{4, "FIDO", ""}};
  return tree;
}

bool RowStartsWith(const std::vector<std::string>& rows, int row, const std::string& text) {
  return rows.size() >= static_cast<size_t>(row) && rows[row - 1].rfind(text, 0) == 0;
}

}  // namespace

TEST(PurgeTerminal, InteractiveScreenLayoutAnswersAndRestoredTerminal) {
  if (TmuxPath().empty()) GTEST_SKIP() << "tmux is not installed";
  BbsFixture bbs(Tree());
  const std::string command = "cd '" + bbs.main + "' && TPURG_TEST_NOW='" + kTestNow +
                              "' TERM=xterm '" + TpurgBinary() +
                              "' NETWORKID=1 /INTERACTIVE /NOTCALLED=365 /MAXSECURITY=10; "
                              "echo \"EXIT=$?\"; sleep 60";
  TmuxSession tmux(command, 80, 25);
  ASSERT_TRUE(tmux.started()) << tmux.error();

  ASSERT_TRUE(tmux.WaitForText("First To Ask")) << tmux.Screen();
  std::vector<std::string> rows = tmux.Rows();
  EXPECT_TRUE(RowStartsWith(rows, 1, "TARN User Purger 5.60.00")) << tmux.Screen();
  EXPECT_TRUE(RowStartsWith(rows, 2, std::string(24, '='))) << tmux.Screen();
  EXPECT_TRUE(RowStartsWith(rows, 9, "Purging Users")) << tmux.Screen();
  EXPECT_EQ(rows[10], std::string(40, ' ') + "                Days From");
  EXPECT_TRUE(RowStartsWith(rows, 12, "Handle")) << tmux.Screen();
  EXPECT_NE(rows[11].find("Delete?"), std::string::npos);
  EXPECT_TRUE(RowStartsWith(rows, 13, "First To Ask")) << tmux.Screen();

  tmux.SendText("q");  // ignored
  tmux.SendKeys({"Up"});
  tmux.SendText("y");
  ASSERT_TRUE(tmux.WaitForText("Second To Ask")) << tmux.Screen();
  rows = tmux.Rows();
  ASSERT_GE(rows[12].size(), 73u) << tmux.Screen();
  EXPECT_EQ(rows[12][72], 'Y') << "the answer lands in column 73";
  tmux.SendText("n");
  ASSERT_TRUE(tmux.WaitForText("Heart")) << tmux.Screen();
  EXPECT_NE(tmux.Screen().find("Third \xe2\x99\xa5 Heart"), std::string::npos)
      << "byte 3 shows as its heart glyph: " << tmux.Screen();
  tmux.SendText("Y");
  ASSERT_TRUE(tmux.WaitForText("EXIT=0")) << tmux.Screen();

  // The shell's output comes below the purge's, on a fresh line.
  rows = tmux.Rows();
  int exit_row = 0;
  for (size_t r = 0; r < rows.size(); ++r) {
    if (rows[r].rfind("EXIT=0", 0) == 0) exit_row = static_cast<int>(r) + 1;
  }
  EXPECT_GT(exit_row, 13) << tmux.Screen();

  const std::string report = ReadWholeFile(bbs.Report());
  EXPECT_NE(report.find("First To Ask"), std::string::npos);
  EXPECT_EQ(report.find("Second To Ask"), std::string::npos);
  EXPECT_NE(report.find("Third \x03 Heart"), std::string::npos) << "files keep their raw bytes";
  const std::string users = ReadWholeFile(bbs.UserFile());
  EXPECT_EQ(users.substr(2 * 1048, 13), "Second To Ask");
  EXPECT_EQ(users.substr(0, 12), std::string(12, ' '));
}
