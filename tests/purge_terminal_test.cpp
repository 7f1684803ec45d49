// The interactive purge on a real terminal: tmux runs the binary, the test
// types the answers and reads the screen back.
#include <gtest/gtest.h>

#include "tarn/tests/support/bbs_fixture.h"
#include "tarn/tests/support/tmux_session.h"

namespace {

BbsTree Tree() {
  BbsTree tree;
  tree.Users = {{"First To Ask", 10, DaysAgo(500)},
                {"Recent", 10, DaysAgo(3)},
                {"Second To Ask", 10, DaysAgo(700)},
                {"Third \x03 Heart", 10, DaysAgo(900)}};
  tree.Mail = {{1, 0, "x"}, {3, 0, "y"}};
  tree.Networks = {{4, "FIDO", ""}};
  return tree;
}

bool RowStartsWith(const std::vector<std::string>& rows, int row, const std::string& text) {
  return rows.size() >= static_cast<size_t>(row) && rows[row - 1].rfind(text, 0) == 0;
}

}  // namespace

TEST(PurgeTerminal, InteractiveScreenLayoutAnswersAndRestoredTerminal) {
  if (TmuxPath().empty()) GTEST_SKIP() << "tmux is not installed";
  BbsFixture bbs(Tree());
  const std::string command = "cd '" + bbs.Main + "' && TPURG_TEST_NOW='" + kTestNow +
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

namespace {

std::string PurgeCommand(const BbsFixture& bbs, const std::string& switches) {
  return "cd '" + bbs.Main + "' && TPURG_TEST_NOW='" + kTestNow + "' TERM=xterm '" + TpurgBinary() +
         "' NETWORKID=1 " + switches;
}

int RowOf(const std::vector<std::string>& rows, const std::string& start) {
  for (size_t r = 0; r < rows.size(); ++r) {
    if (rows[r].rfind(start, 0) == 0) return static_cast<int>(r) + 1;
  }
  return 0;
}

bool HasRow(const std::vector<std::string>& rows, const std::string& row) {
  return std::find(rows.begin(), rows.end(), row) != rows.end();
}

}  // namespace

// Ctrl-Z at a prompt gives the shell a working terminal; fg draws the purge's
// screen again and the prompt takes single keys again. The shell is dash,
// which leaves the terminal's mode as the stopped program left it.
TEST(PurgeTerminal, CtrlZAtAPromptGivesTheTerminalBackAndFgDrawsTheScreenAgain) {
  if (TmuxPath().empty()) GTEST_SKIP() << "tmux is not installed";
  if (std::system("command -v dash >/dev/null 2>&1") != 0) GTEST_SKIP() << "dash is not installed";
  BbsFixture bbs(Tree());
  TmuxSession tmux("PS1='$ ' exec dash -i", 80, 25);
  ASSERT_TRUE(tmux.started()) << tmux.error();
  tmux.SendText(PurgeCommand(bbs, "/INTERACTIVE /NOTCALLED=365 /MAXSECURITY=10"));
  tmux.SendKeys({"Enter"});
  ASSERT_TRUE(tmux.WaitForText("First To Ask")) << tmux.Screen();

  tmux.SendKeys({"C-z"});
  ASSERT_TRUE(tmux.WaitForText("Stopped")) << tmux.Screen();
  // Echo and line editing are back, and the whole screen scrolls again: the
  // purge's window of rows 13-24 would keep the banner on row 1.
  tmux.SendText("stty -a | tr ' ;' '\\n\\n' | grep -x -e '-*icanon' -e '-*echo'; seq 101 140");
  tmux.SendKeys({"Enter"});
  ASSERT_TRUE(tmux.WaitUntil([](const std::vector<std::string>& rows) {
    return HasRow(rows, "140") && HasRow(rows, "$");
  })) << tmux.Screen();
  // The stty lines have scrolled away by now; look again without seq.
  tmux.SendText("clear; stty -a | tr ' ;' '\\n\\n' | grep -x -e '-*icanon' -e '-*echo'");
  tmux.SendKeys({"Enter"});
  ASSERT_TRUE(tmux.WaitUntil([](const std::vector<std::string>& rows) {
    return HasRow(rows, "icanon") && HasRow(rows, "echo");
  })) << tmux.Screen();
  EXPECT_FALSE(HasRow(tmux.Rows(), "-icanon")) << tmux.Screen();

  tmux.SendText("fg");
  tmux.SendKeys({"Enter"});
  ASSERT_TRUE(tmux.WaitUntil([](const std::vector<std::string>& rows) {
    return RowStartsWith(rows, 1, "TARN User Purger 5.60.00") &&
           RowStartsWith(rows, 9, "Purging Users") && RowStartsWith(rows, 12, "Handle") &&
           RowStartsWith(rows, 13, "First To Ask");
  })) << tmux.Screen();
  EXPECT_EQ(RowOf(tmux.Rows(), "$"), 0) << "the shell's lines are gone: " << tmux.Screen();

  // One key, no Enter: the keyboard is in the program's mode again.
  tmux.SendText("y");
  ASSERT_TRUE(tmux.WaitForText("Second To Ask")) << tmux.Screen();
  std::vector<std::string> rows = tmux.Rows();
  ASSERT_GE(rows[12].size(), 73u) << tmux.Screen();
  EXPECT_EQ(rows[12][72], 'Y') << tmux.Screen();
  EXPECT_TRUE(RowStartsWith(rows, 14, "Second To Ask")) << tmux.Screen();
  tmux.SendText("n");
  ASSERT_TRUE(tmux.WaitForText("Heart")) << tmux.Screen();
  tmux.SendText("Y");
  ASSERT_TRUE(tmux.WaitForText("Users visited: 4")) << tmux.Screen();
  tmux.SendText("echo EXIT=$?");
  tmux.SendKeys({"Enter"});
  ASSERT_TRUE(tmux.WaitForText("EXIT=0")) << tmux.Screen();
  const std::string report = ReadWholeFile(bbs.Report());
  EXPECT_NE(report.find("First To Ask"), std::string::npos);
  EXPECT_EQ(report.find("Second To Ask"), std::string::npos);
  EXPECT_NE(report.find("Third"), std::string::npos);
}

// Ctrl-C at the second prompt: the message comes below the last list line,
// the banner stays whole, and the shell's output follows the message.
TEST(PurgeTerminal, InterruptedLineComesBelowTheLastListLine) {
  if (TmuxPath().empty()) GTEST_SKIP() << "tmux is not installed";
  BbsFixture bbs(Tree());
  // The shell's trap keeps the shell itself running on Ctrl-C.
  TmuxSession tmux("trap true INT; " +
                       PurgeCommand(bbs, "/INTERACTIVE /NOTCALLED=365 /MAXSECURITY=10") +
                       "; echo \"EXIT=$?\"; sleep 60",
                   80, 25);
  ASSERT_TRUE(tmux.started()) << tmux.error();
  ASSERT_TRUE(tmux.WaitForText("First To Ask")) << tmux.Screen();
  tmux.SendText("y");
  ASSERT_TRUE(tmux.WaitForText("Second To Ask")) << tmux.Screen();
  tmux.SendKeys({"C-c"});
  ASSERT_TRUE(tmux.WaitForText("EXIT=1")) << tmux.Screen();
  const std::vector<std::string> rows = tmux.Rows();
  EXPECT_EQ(rows[0], "TARN User Purger 5.60.00") << tmux.Screen();
  const int second = RowOf(rows, "Second To Ask");
  const int message = RowOf(rows, "*** Interrupted - run stopped after removing 1 user(s) ***");
  EXPECT_EQ(second, 14) << tmux.Screen();
  EXPECT_EQ(message, second + 1) << tmux.Screen();
  EXPECT_EQ(RowOf(rows, "EXIT=1"), message + 1) << tmux.Screen();
}

// A terminal smaller than the 80x25 screen gets plain lines, after one line
// that says so; the list and the prompts are all visible.
TEST(PurgeTerminal, SmallTerminalGetsPlainLinesAndOneLineSayingWhy) {
  if (TmuxPath().empty()) GTEST_SKIP() << "tmux is not installed";
  {
    SCOPED_TRACE("too narrow");
    BbsFixture bbs(Tree());
    TmuxSession tmux(
        PurgeCommand(bbs, "/BATCH /NOTCALLED=365 /MAXSECURITY=10") + "; echo \"EXIT=$?\"; sleep 60",
        60, 45);
    ASSERT_TRUE(tmux.started()) << tmux.error();
    ASSERT_TRUE(tmux.WaitForText("EXIT=0")) << tmux.Screen();
    const std::vector<std::string> rows = tmux.Rows();
    EXPECT_TRUE(RowStartsWith(rows, 1, "The screen needs a terminal of 80x25 or more; this"))
        << tmux.Screen();
    EXPECT_NE((rows[0] + rows[1]).find("this one is 60x45, so plain lines follow."),
              std::string::npos)
        << tmux.Screen();
    EXPECT_TRUE(RowStartsWith(rows, 3, "TARN User Purger 5.60.00")) << tmux.Screen();
    for (const char* text : {"First To Ask", "Second To Ask", "Third", "Users visited: 4"}) {
      EXPECT_GT(RowOf(rows, text), 0) << text << "\n" << tmux.Screen();
    }
    EXPECT_EQ(RowOf(rows, "Recent"), 0);
  }
  {
    SCOPED_TRACE("too short");
    BbsFixture bbs(Tree());
    TmuxSession tmux(PurgeCommand(bbs, "/INTERACTIVE /NOTCALLED=365 /MAXSECURITY=10") +
                         "; echo \"EXIT=$?\"; sleep 60",
                     80, 12);
    ASSERT_TRUE(tmux.started()) << tmux.error();
    // The prompt is on the last line the terminal shows, not below it.
    ASSERT_TRUE(tmux.WaitUntil([](const std::vector<std::string>& rows) {
      return RowStartsWith(rows, 12, "First To Ask");
    })) << tmux.Screen();
    tmux.SendText("y");
    ASSERT_TRUE(tmux.WaitUntil([](const std::vector<std::string>& rows) {
      return RowStartsWith(rows, 12, "Second To Ask") && rows[10].size() == 73 &&
             rows[10][72] == 'Y';
    })) << tmux.Screen();
    tmux.SendText("n");
    ASSERT_TRUE(tmux.WaitForText("Heart")) << tmux.Screen();
    tmux.SendText("y");
    ASSERT_TRUE(tmux.WaitForText("EXIT=0")) << tmux.Screen();
    EXPECT_GT(RowOf(tmux.Rows(), "Users visited: 4, listed: 3, removed: 2"), 0) << tmux.Screen();
  }
}
