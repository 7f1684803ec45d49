/*
 * Checks the banner, the status line, the command runner and the directory change by the exact
 * bytes the console writes and the cursor position it then reports. Most tests use one fixture,
 * which fills the shared identity texts, captures the console and afterwards restores the working
 * directory and clears the drive roots. Two more run the separate probe program, through a pipe
 * and inside tmux, and skip themselves where it is not built. The same banner lines are the
 * expected text in both groups.
 */
#include "tarn/general/screen.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tarn/platform/console.h"
#include "tarn/platform/dos_files.h"
#include "tarn/platform/dos_names.h"
#include "tarn/records/shared_data.h"
#include "tarn/tests/support/console_capture.h"
#include "tarn/tests/support/run_program.h"
#include "tarn/tests/support/temp_dir.h"
#include "tarn/tests/support/tmux_session.h"

namespace tarn {

namespace {

const std::vector<std::string> kBanner = {
    "TARN User Purger 5.60.00",
    "========================",
    "",
    "Linux edition by the tpurg project (MIT licence), release of 7th January 1993",
    "    Manual: man tpurg (doc/tpurg.1 in the source tree), and README.md",
    "        Licence: MIT, see the LICENSE file",
    "        Fault reports: the tpurg project's issue tracker",
    "",
    "",
};

// The console writes into a temporary file; the working directory is a
// fresh temporary directory, given back afterwards.
class ScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Shared outlives a test, and BannerFollowsTheIdentityTexts overwrites these texts, so they
    // are set again before each test.
    Shared.ProgramTitle = "TARN User Purger";
    Shared.ProgramVersion = "5.60.00";
    Shared.ReleaseDate = "7th January 1993";
    char buffer[4096];
    ASSERT_NE(getcwd(buffer, sizeof buffer), nullptr);
    SavedDirectory = buffer;
    Directory = Temp.path();
    ASSERT_EQ(mkdir((Directory + "/sub").c_str(), 0755), 0);
  }
  void TearDown() override {
    // A test that changed directory would otherwise leave the whole process there. TearDown runs
    // before the members are destroyed, so the process is out of the directory when Temp goes.
    EXPECT_EQ(chdir(SavedDirectory.c_str()), 0);
    platform::ClearDriveRoots();
  }
  // With kTerminal the tests expect escape sequences and "\r\n"; with kPlain, or without this
  // call, bare text and "\n".
  void Start(platform::ConsoleKind kind) { Console.Start(kind); }
  std::string Output() { return Console.Output(); }
  static std::string Cwd() {
    char buffer[4096];
    return getcwd(buffer, sizeof buffer) ? buffer : "";
  }

  ConsoleCapture Console;
  TempDir Temp;
  std::string SavedDirectory;
  // Compared directly with getcwd's answer, so it must be an absolute path without symbolic links
  // or a trailing slash.
  std::string Directory;
};

std::string Joined(const std::vector<std::string>& lines, const std::string& end) {
  std::string text;
  for (const std::string& line : lines) text += line + end;
  return text;
}

TEST_F(ScreenTest, BannerLines) {
  for (int line = 1; line <= 9; ++line) {
    EXPECT_EQ(BannerLine(line), kBanner[static_cast<size_t>(line - 1)]) << "line " << line;
  }
  EXPECT_EQ(BannerLine(1).size(), 24u);
  EXPECT_LE(BannerLine(4).size(), 79u);
}

TEST_F(ScreenTest, BannerFollowsTheIdentityTexts) {
  Shared.ProgramTitle = "Other";
  Shared.ProgramVersion = "1.0";
  Shared.ReleaseDate = "1st May 1990";
  EXPECT_EQ(BannerLine(1), "Other 1.0");
  EXPECT_EQ(BannerLine(2), "=========");
  EXPECT_EQ(BannerLine(4).substr(BannerLine(4).size() - 13), " 1st May 1990");
}

TEST_F(ScreenTest, BannerOnTheScreenOnly) {
  ShowBanner(0);
  EXPECT_EQ(Output(), Joined(kBanner, "\n"));
  EXPECT_EQ(platform::CursorRow(), 10);
}

TEST_F(ScreenTest, BannerOnTheScreenAndIntoAFile) {
  const std::string name = Directory + "/report.txt";
  platform::OpenFile(name, platform::FileMode::kOutput, platform::FileAccess::kReadWrite, 2, 0);
  ShowBanner(2);
  platform::CloseFile(2);
  EXPECT_EQ(Output(), Joined(kBanner, "\n"));
  // The screen gets "\n" and the file "\r\n" for the same lines, so the file is read as raw bytes.
  std::ifstream in(name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), Joined(kBanner, "\r\n"));
}

TEST_F(ScreenTest, StatusLineReplacesTheLastAndOpensTheWindowBelow) {
  ShowStatusLine("Decoding Network Configuration");
  ShowStatusLine("Purging Users");
  EXPECT_EQ(Output(), "Decoding Network Configuration\nPurging Users\n");
  EXPECT_EQ(platform::CursorRow(), 10);
  EXPECT_EQ(platform::CursorColumn(), 1);
  // From row 10, 14 lines reach row 24 and the other 6 scroll. After the reset, 24 lines reach row
  // 25 and 6 scroll.
  for (int i = 0; i < 20; ++i) platform::ConsoleWriteLine("x");
  EXPECT_EQ(platform::CursorRow(), 24) << "rows 10-24 are the window";
  ResetTextWindow();
  EXPECT_EQ(platform::CursorRow(), 1);
  for (int i = 0; i < 30; ++i) platform::ConsoleWriteLine("x");
  EXPECT_EQ(platform::CursorRow(), 25) << "the whole screen is the window again";
}

// On the terminal: the status row is blanked first, then written; the
// window is rows 10-24, cleared.
TEST_F(ScreenTest, StatusLineDrawing) {
  Start(platform::ConsoleKind::kTerminal);
  ShowStatusLine("Purging Users");
  const std::string out = Output();
  // Without the blanks a shorter text would leave the tail of the old one: "Purging Users" (13
  // characters) over a 30-character status would keep 17 of them.
  const size_t blanks = out.find("\x1b[9;1H" + std::string(78, ' ') + "\r\n");
  const size_t text = out.find("\x1b[9;1HPurging Users\r\n");
  const size_t window = out.find("\x1b[10;24r");
  const size_t cleared = out.find("\x1b[24;1H\x1b[2K");
  // npos is the largest size_t, so a missing sequence could still pass the order checks below;
  // these stop the test first.
  ASSERT_NE(blanks, std::string::npos) << testing::PrintToString(out);
  ASSERT_NE(text, std::string::npos) << testing::PrintToString(out);
  ASSERT_NE(window, std::string::npos) << testing::PrintToString(out);
  ASSERT_NE(cleared, std::string::npos) << testing::PrintToString(out);
  EXPECT_LT(blanks, text);
  EXPECT_LT(text, window);
  EXPECT_LT(window, cleared);
}

// The last cursor position sequence in `out`.
std::string LastCursorMove(const std::string& out) {
  // The search goes back from the last 'H', so text printed after the last move must not contain
  // one: "\x1b[14;1HCMD" gives "\x1b[14;1H".
  const size_t end = out.rfind('H');
  const size_t start = out.rfind("\x1b[", end);
  return end == std::string::npos || start == std::string::npos
             ? ""
             : out.substr(start, end - start + 1);
}

// The command's output starts one row up (below the banner's rows), and the
// cursor comes back to column 1 of its row.
TEST_F(ScreenTest, RunCommandCursor) {
  struct Case {
    int Row, Column;
    std::string Before, After;  // cursor positions before and after the command's output
  };
  // Row 15 goes up to 14 and row 11 to 10, both in column 1. Rows 10 and 5 stay, so columns 4 and
  // 9 still hold when the command starts; afterwards the column is 1 in each case.
  const std::vector<Case> cases = {
      {15, 7, "\x1b[14;1H", "\x1b[15;1H"},
      {11, 1, "\x1b[10;1H", "\x1b[11;1H"},
      {10, 4, "\x1b[10;4H", "\x1b[10;1H"},
      {5, 9, "\x1b[5;9H", "\x1b[5;1H"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Row);
    Start(platform::ConsoleKind::kTerminal);
    platform::MoveCursor(c.Row, c.Column);
    // The child writes to the capture's own descriptor, so CMD lands among the console's bytes and
    // splits them into before and after.
    RunCommand("printf CMD >&" + std::to_string(Console.Descriptor()));
    const std::string out = Output();
    const size_t command = out.find("CMD");
    ASSERT_NE(command, std::string::npos);
    EXPECT_EQ(LastCursorMove(out.substr(0, command)), c.Before) << testing::PrintToString(out);
    EXPECT_EQ(out.substr(command + 3), c.After) << testing::PrintToString(out);
    EXPECT_EQ(platform::CursorRow(), c.Row);
    EXPECT_EQ(platform::CursorColumn(), 1);
  }
}

TEST_F(ScreenTest, ChangeDirectoryChangesTheProgramsOwnDirectory) {
  std::string path = Directory + "/sub\\  ";
  ChangeDirectory(path);
  EXPECT_EQ(path, Directory + "/sub");
  // Asked of this process: a cd run in a child shell would leave its directory unchanged.
  EXPECT_EQ(Cwd(), Directory + "/sub");
  EXPECT_EQ(Output(), "");
}

TEST_F(ScreenTest, ChangeDirectoryWithADrive) {
  platform::SetDriveRoot('Q', Directory);
  // The lower-case letter finds the root set for 'Q'. The root is used just for the directory
  // change, so the caller's text keeps its drive form.
  std::string path = "q:\\sub\\";
  ChangeDirectory(path);
  EXPECT_EQ(path, "q:\\sub");
  EXPECT_EQ(Cwd(), Directory + "/sub");
  path = "Q:";
  ChangeDirectory(path);
  EXPECT_EQ(path, "Q:") << "only the trailing backslash rule changes the caller's text";
  EXPECT_EQ(Cwd(), Directory);
}

// The path is never given to a shell, so nothing in it can run.
TEST_F(ScreenTest, ChangeDirectoryToAMissingOrHostilePath) {
  // The touch commands name RAN without a path, so a shell started from here would create it in
  // Directory, where the last check looks.
  ASSERT_EQ(chdir(Directory.c_str()), 0);
  for (const std::string& bad : {std::string("missing"), std::string("x; touch RAN"),
                                 std::string("$(touch RAN)"), std::string("`touch RAN`")}) {
    SCOPED_TRACE(bad);
    Start(platform::ConsoleKind::kPlain);
    std::string path = bad;
    ChangeDirectory(path);
    // The whole output is compared, so each Start must begin with an empty capture, or the second
    // round would see the first message too.
    EXPECT_EQ(Output(), "Invalid directory: " + bad + "\n");
    EXPECT_EQ(Cwd(), Directory);
    EXPECT_NE(access((Directory + "/RAN").c_str(), F_OK), 0) << "a command ran";
  }
}

TEST_F(ScreenTest, ChangeDirectoryMessageWhereTheCommandsOutputWouldBe) {
  Start(platform::ConsoleKind::kTerminal);
  platform::MoveCursor(15, 3);
  std::string path = Directory + "/missing";
  ChangeDirectory(path);
  EXPECT_NE(Output().find("\x1b[14;1HInvalid directory: " + Directory + "/missing\r\n\x1b[15;1H"),
            std::string::npos)
      << testing::PrintToString(Output());
  EXPECT_EQ(platform::CursorRow(), 15);
  EXPECT_EQ(platform::CursorColumn(), 1);
}

// ---- the whole layout, as the purge draws it ----

// What the probe's layout prints to a pipe: the blanked status row is left
// out, the empty banner lines are not.
std::vector<std::string> LayoutLines() {
  std::vector<std::string> lines = kBanner;
  lines.push_back("Earlier status text that is longer");
  lines.push_back("Purging Users");
  // 56 blanks put "Days From" at column 57, right above "Last Call" in the next line: 6 + 34 + 4 +
  // 8 + 4 is also 56.
  lines.push_back(std::string(56, ' ') + "Days From");
  lines.push_back("Handle" + std::string(34, ' ') + "    Security    Last Call    Delete?");
  for (int i = 1; i <= 30; ++i) {
    lines.push_back(std::string("List line ") + (i < 10 ? "0" : "") + std::to_string(i));
  }
  return lines;
}

TEST(ScreenProgramTest, PipedLayoutIsPlainLines) {
  if (access(ConsoleProbePath().c_str(), X_OK) != 0) GTEST_SKIP() << "console_probe is not built";
  const ProgramRun run = RunProgram(ConsoleProbePath(), {"layout"}, ProgramOptions{});
  EXPECT_EQ(run.Output, Joined(LayoutLines(), "\n"));
  EXPECT_EQ(run.ExitStatus, 0);
}

// Whether text on captured row `row` is drawn with other than the default
// colours. The capture only marks changes, so the rows above count too.
bool Coloured(const std::vector<std::string>& rows, size_t row) {
  bool foreground = false, background = false, bold = false;
  for (size_t r = 0; r <= row; ++r) {
    const std::string& text = rows[r];
    for (size_t at = text.find("\x1b["); at != std::string::npos; at = text.find("\x1b[", at + 1)) {
      const size_t end = text.find('m', at);
      if (end == std::string::npos) break;
      // For "\x1b[1;33m" this holds "1;33", which sets bold and then the foreground. The order
      // counts: "0;1" ends bold, "1;0" does not.
      std::stringstream parameters(text.substr(at + 2, end - at - 2));
      std::string p;
      while (std::getline(parameters, p, ';')) {
        const int n = p.empty() ? 0 : std::atoi(p.c_str());
        if (n == 0) foreground = background = bold = false;
        if (n == 1) bold = true;
        if (n == 22) bold = false;
        if ((n >= 30 && n <= 38) || (n >= 90 && n <= 97)) foreground = true;
        if (n == 39) foreground = false;
        if ((n >= 40 && n <= 48) || (n >= 100 && n <= 107)) background = true;
        if (n == 49) background = false;
      }
    }
  }
  return foreground || background || bold;
}

TEST(ScreenTerminalTest, LayoutOnTheTerminal) {
  if (access(ConsoleProbePath().c_str(), X_OK) != 0) GTEST_SKIP() << "console_probe is not built";
  if (TmuxPath().empty()) GTEST_SKIP() << "tmux is not installed";
  // The sleep keeps the session open once the probe has ended, so that the screen can still be
  // read.
  TmuxSession tmux(ConsoleProbePath() + " layout; echo AFTER-EXIT; exec sleep 600");
  ASSERT_TRUE(tmux.started()) << tmux.error();
  ASSERT_TRUE(tmux.WaitForText("List line 30")) << tmux.Screen();
  std::vector<std::string> rows = tmux.Rows();
  std::vector<std::string> expected(kBanner.begin(), kBanner.begin() + 8);
  expected.push_back("Purging Users");
  expected.push_back("");
  expected.push_back(std::string(56, ' ') + "Days From");
  expected.push_back("Handle" + std::string(34, ' ') + "    Security    Last Call    Delete?");
  // The last line's end scrolled the window once more.
  for (int i = 20; i <= 30; ++i) expected.push_back("List line " + std::to_string(i));
  expected.push_back("");
  expected.push_back("");
  EXPECT_EQ(rows, expected) << tmux.Screen();

  tmux.SendText("n");
  ASSERT_TRUE(tmux.WaitForText("AFTER-EXIT")) << tmux.Screen();
  rows = tmux.Rows();
  size_t last = 0;
  while (last < rows.size() && rows[last] != "List line 30") ++last;
  // Guards the index last + 1 below, and also fails when the list line was not found, as `last` is
  // then rows.size().
  ASSERT_LT(last + 1, rows.size()) << tmux.Screen();
  EXPECT_EQ(rows[last + 1], "AFTER-EXIT") << "the shell goes on below the program's screen";
  const std::vector<std::string> with_attributes = tmux.RowsWithAttributes();
  // Without a colour still set on this row, finding none on the next would prove nothing about the
  // reset.
  EXPECT_TRUE(Coloured(with_attributes, last)) << "the probe left a colour set";
  EXPECT_FALSE(Coloured(with_attributes, last + 1))
      << "colours reset at the end: " << testing::PrintToString(with_attributes[last + 1]);
}

}  // namespace

}  // namespace tarn
