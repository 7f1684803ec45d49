/*
 * Tests the console from the bytes it emits and from its cursor model, then the byte-to-glyph
 * table, then the look of a real terminal. The fixture tests start a console of one kind, draw
 * through the free console functions and compare the captured output or the cursor position. The
 * output mode tests fork a child whose standard output is a file and read that file after it
 * exits. The last group runs a separate probe program, twice inside tmux to read the rows really
 * shown and once with its output captured, and skips when the tools it needs are absent.
 */
#include "tarn/platform/console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "tarn/tests/support/console_capture.h"
#include "tarn/tests/support/run_program.h"
#include "tarn/tests/support/tmux_session.h"

namespace tarn {

namespace platform {
namespace {

// The console writing into a temporary file that the test reads back.
class ConsoleTest : public ::testing::Test {
 protected:
  // Called once for each table case: the exact comparisons with Output() hold only if a new start
  // begins with empty output and a fresh cursor and window.
  void Start(ConsoleKind kind) { Console.Start(kind); }
  std::string Output() { return Console.Output(); }

  ConsoleCapture Console;
};

// Two columns short of the 80-column row, so that writing it from column 1 does not wrap.
const std::string kBlanks78(78, ' ');

// Expected is the whole output after Actions has run, not a part to search for, so one stray blank
// or escape fails the case.
struct PlainCase {
  const char* Name;
  std::function<void()> Actions;
  std::string Expected;
};

TEST_F(ConsoleTest, PlainOutputIsLinesWithoutEscapes) {
  const std::vector<PlainCase> cases = {
      {"trailing blanks trimmed", [] { ConsoleWriteLine("abc   "); }, "abc\n"},
      {"a line of blanks only is not printed", [] { ConsoleWriteLine(kBlanks78); }, ""},
      {"an empty line is printed", [] { ConsoleWriteLine(""); }, "\n"},
      {"leading blanks kept", [] { ConsoleWriteLine("  x"); }, "  x\n"},
      {"pieces make one line",
       [] {
         ConsoleWrite("a");
         ConsoleWrite("b");
         ConsoleEndLine();
       },
       "ab\n"},
      {"control bytes and PC characters as glyphs",
       [] {
         // The length 10 is spelled out to match the bytes of the literal, and the NUL is added as
         // a char because a C string would end at it. The final 0xff becomes a no-break space,
         // which is not trimmed as a trailing blank is.
         ConsoleWriteLine(std::string("\x03\x1b[2J\xc9\xcd\xbb\x82\x7f", 10) + '\0' + "x\xff");
       },
       "\u2665\u2190[2J\u2554\u2550\u2557\u00e9\u2302 x\u00a0\n"},
      {"a line longer than the screen stays one line",
       [] { ConsoleWriteLine(std::string(100, 'x')); }, std::string(100, 'x') + "\n"},
      {"a move to another row ends the pending line",
       [] {
         ConsoleWrite("abc");
         MoveCursor(5, 1);
         ConsoleWriteLine("d");
       },
       "abc\nd\n"},
      {"a move within the row keeps the line",
       [] {
         MoveCursor(3, 1);
         ConsoleWrite("ab");
         // The gap is not filled: "ab" leaves the cursor in column 3 and "c" is drawn in column
         // 10, yet the plain line reads "abc".
         MoveCursor(3, 10);
         ConsoleWriteLine("c");
       },
       "abc\n"},
      {"status line over a blanked row",
       [] {
         MoveCursor(9, 1);
         ConsoleWriteLine(kBlanks78);
         // The blank line written before this put out nothing, so going back to row 9 and writing
         // the status gives one line in all.
         MoveCursor(9, 1);
         ConsoleWriteLine("Purging Users");
       },
       "Purging Users\n"},
      {"a window change ends the pending line",
       [] {
         ConsoleWrite("x");
         SetTextWindow(13, 24);
       },
       "x\n"},
      {"clearing ends the pending line",
       [] {
         ConsoleWrite("x");
         ClearWindow();
       },
       "x\n"},
      {"colours print nothing",
       [] {
         SetConsoleColour(14, 1);
         ConsoleWriteLine("c");
       },
       "c\n"},
      {"restore ends a pending line once",
       [] {
         ConsoleWrite("abc  ");
         // Ending the pending line here also trims its two trailing blanks, and the second call
         // finds nothing pending and adds no newline.
         RestoreConsole();
         RestoreConsole();
       },
       "abc\n"},
      {"restore after ended lines adds nothing",
       [] {
         ConsoleWriteLine("a");
         RestoreConsole();
       },
       "a\n"},
  };
  for (const PlainCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Start(ConsoleKind::kPlain);
    c.Actions();
    EXPECT_EQ(Output(), c.Expected);
  }
}

TEST_F(ConsoleTest, FlushShowsAPromptAndTheLineEndsLater) {
  // The ten blanks are held back by the flush, since they could still turn out to be trailing.
  // They come out only when "Y" follows them, which is why the final line has them and the flushed
  // one does not.
  ConsoleWrite("Delete?" + std::string(10, ' '));
  FlushConsole();
  EXPECT_EQ(Output(), "Delete?");
  FlushConsole();
  EXPECT_EQ(Output(), "Delete?");
  ConsoleWrite("Y");
  ConsoleEndLine();
  EXPECT_EQ(Output(), "Delete?" + std::string(10, ' ') + "Y\n");
}

// Row and Column count from 1 and give the cursor's place after Actions has run on a newly started
// console.
struct CursorCase {
  const char* Name;
  std::function<void()> Actions;
  int Row, Column;
};

// The model is the same on both kinds of console.
TEST_F(ConsoleTest, CursorFollowsWindowAndLines) {
  const auto lines = [](int n) {
    for (int i = 0; i < n; ++i) ConsoleWriteLine("line");
  };
  // A full row leaves the cursor on column 80 and the wrap waits for the next character. So 80
  // characters end at 1,80, the 81st lands in row 2 and leaves the cursor at 2,2, and an 80-column
  // line with its line end moves down one row, not two. Line ends stop at the window's bottom: 30
  // lines from row 13 stay at 24, while two lines from row 11 reach 13.
  const std::vector<CursorCase> cases = {
      {"start", [] {}, 1, 1},
      {"window puts the cursor on its first row", [] { SetTextWindow(13, 24); }, 13, 1},
      {"lines past the window's bottom stay on it",
       [&] {
         SetTextWindow(13, 24);
         lines(30);
       },
       24, 1},
      {"lines inside the window move down",
       [&] {
         SetTextWindow(10, 24);
         MoveCursor(11, 1);
         lines(2);
       },
       13, 1},
      {"the whole screen scrolls at row 25", [&] { lines(30); }, 25, 1},
      {"a one-row window",
       [&] {
         SetTextWindow(5, 5);
         lines(3);
       },
       5, 1},
      {"text moves the column", [] { ConsoleWrite("abc"); }, 1, 4},
      {"80 columns fill the row", [] { ConsoleWrite(std::string(80, 'x')); }, 1, 80},
      {"the 81st column wraps", [] { ConsoleWrite(std::string(81, 'x')); }, 2, 2},
      {"an 80-column line takes one row", [] { ConsoleWriteLine(std::string(80, 'x')); }, 2, 1},
      {"clearing goes to the window's top",
       [] {
         SetTextWindow(10, 24);
         MoveCursor(20, 5);
         ClearWindow();
       },
       10, 1},
      {"moves are kept on the screen", [] { MoveCursor(0, 99); }, 1, 80},
      {"rows past the screen", [] { MoveCursor(30, 1); }, 25, 1},
  };
  for (const ConsoleKind kind : {ConsoleKind::kPlain, ConsoleKind::kTerminal}) {
    for (const CursorCase& c : cases) {
      SCOPED_TRACE(std::string(c.Name) +
                   (kind == ConsoleKind::kPlain ? " (plain)" : " (terminal)"));
      Start(kind);
      c.Actions();
      EXPECT_EQ(CursorRow(), c.Row);
      EXPECT_EQ(CursorColumn(), c.Column);
    }
  }
}

// Removes the console's own control sequences (CSI ... final byte) and line
// ends, leaving what the text itself put on the terminal.
std::string TextOnly(const std::string& out) {
  std::string text;
  for (size_t i = 0; i < out.size(); ++i) {
    if (out[i] == '\x1b' && i + 1 < out.size() && out[i + 1] == '[') {
      // Steps over the escape and the '[' first, because '[' itself lies in the range of final
      // bytes and would end the scan at once. The outer loop's increment then passes the final
      // byte: "\x1b[13;1Hx" leaves "x".
      i += 2;
      while (i < out.size() && !(out[i] >= 0x40 && out[i] <= 0x7e)) ++i;
      continue;
    }
    // An escape byte without a '[' after it also gets this far and is kept, so the caller's check
    // for control bytes sees it.
    if (out[i] == '\r' || out[i] == '\n') continue;
    text += out[i];
  }
  return text;
}

TEST_F(ConsoleTest, TextNeverReachesTheTerminalAsControlBytes) {
  Start(ConsoleKind::kTerminal);
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  ConsoleWriteLine(all);
  const std::string text = TextOnly(Output());
  for (const char c : text) {
    // Where char is signed, the bytes of a multi-byte glyph are negative and would fail the
    // comparison with 0x20.
    const unsigned char u = static_cast<unsigned char>(c);
    EXPECT_TRUE(u >= 0x20 && u != 0x7f) << "control byte " << int(u) << " reached the terminal";
  }
  EXPECT_NE(text.find("\u263a\u263b\u2665"), std::string::npos);
  EXPECT_NE(text.find("\u2190"), std::string::npos);  // the escape byte
  // Byte 255 comes last and its glyph takes two bytes in UTF-8; it must survive at the end of the
  // line.
  EXPECT_EQ(text.substr(text.size() - 2), "\u00a0");
}

TEST_F(ConsoleTest, TerminalDrawsWithScrollRegionsAndIsRestoredOnce) {
  Start(ConsoleKind::kTerminal);
  // Restoring before anything is drawn must write nothing and must not use up the restore that is
  // due after the drawing below.
  RestoreConsole();
  EXPECT_EQ(Output(), "") << "nothing drawn, nothing to restore";

  SetTextWindow(13, 24);
  ConsoleWriteLine("x");
  std::string out = Output();
  EXPECT_NE(out.find("\x1b[13;24r"), std::string::npos);
  EXPECT_NE(out.find("\x1b[13;1H"), std::string::npos);

  RestoreConsole();
  out = Output();
  // The three sequences sought take 14 bytes together, so looking only at the last 20 finds them
  // in the restore and passes over the start of the drawing.
  const size_t restored = out.size();
  EXPECT_NE(out.find("\x1b[r", restored - 20), std::string::npos);
  EXPECT_NE(out.find("\x1b[0m", restored - 20), std::string::npos);
  EXPECT_NE(out.find("\x1b[14;1H", restored - 20), std::string::npos) << "below row 13";
  RestoreConsole();
  EXPECT_EQ(Output().size(), restored);
}

// Ctrl-Z and fg: the stop gives the terminal's whole screen back below the
// output; the redraw paints every cell the model holds, the scrolled window
// and a colour included, and puts window, cursor and colour back.
TEST_F(ConsoleTest, StopGivesTheScreenBackAndRedrawPaintsItAgain) {
  Start(ConsoleKind::kTerminal);
  SuspendConsoleForStop();
  RedrawConsole();
  EXPECT_EQ(Output(), "") << "nothing drawn, nothing to give back or draw again";

  ConsoleWriteLine("Banner");
  SetTextWindow(13, 15);
  for (int i = 1; i <= 5; ++i) ConsoleWriteLine("line " + std::to_string(i));
  SetConsoleColour(12, 1);
  // Nine characters, the escape byte counting as one glyph, so the cursor stands in column 10 when
  // the redraw puts it back.
  ConsoleWrite("\x1b[2J open");
  // Marks where the drawing ends, so that the checks below look only at what the stop and the
  // redraw add.
  const size_t drawn = Output().size();

  SuspendConsoleForStop();
  std::string out = Output();
  EXPECT_EQ(out.substr(drawn), "\x1b[0m\x1b[r\x1b[16;1H\x1b[K") << "below the lowest text, row 15";

  RedrawConsole();
  out = Output().substr(drawn);
  // This can only be the redraw's own clearing of the screen: the same bytes in the open text are
  // drawn with a glyph in place of the escape.
  const size_t redraw = out.find("\x1b[2J");
  ASSERT_NE(redraw, std::string::npos);
  out = out.substr(redraw);
  EXPECT_NE(out.find("\x1b[1;1H\x1b[0mBanner"), std::string::npos);
  EXPECT_NE(out.find("\x1b[13;1H\x1b[0mline 4"), std::string::npos) << "scrolled: lines 4 and 5";
  EXPECT_NE(out.find("\x1b[14;1H\x1b[0mline 5"), std::string::npos);
  EXPECT_NE(out.find("\x1b[15;1H\x1b[0;91;44m\xe2\x86\x90[2J open"), std::string::npos)
      << "the escape byte drawn as its glyph, in its colour";
  EXPECT_EQ(out.find("line 3"), std::string::npos);
  // Then the window, the cursor after the open text, and the colour.
  EXPECT_NE(out.rfind("\x1b[13;15r\x1b[15;10H\x1b[0;91;44m"), std::string::npos)
      << testing::PrintToString(out);
  ConsoleWrite("!");
  EXPECT_EQ(Output().back(), '!');
}

// A calling program with its standard output in a file: lines through stdio
// (fully buffered there) and screen lines mixed, the last screen line not
// even ended, and the program returns from main (exit) without EndProgram.
// Returns what the file holds.
std::string MixedProgramOutput(ConsoleOutputMode mode) {
  // A writable array, because mkstemp puts the real name in place of the X's.
  char name[] = "/tmp/tpurg_console_mixed_XXXXXX";
  const int fd = ::mkstemp(name);
  EXPECT_GE(fd, 0);
  // Without this, stdio text still buffered in the test process would be copied into the child and
  // end up in its file.
  std::fflush(stdout);
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(fd, 1);
    // The mode is chosen before InitConsole, and standard output already points to the file by
    // then.
    SetConsoleOutputMode(mode);
    InitConsole();
    std::printf("program line 1\n");
    ConsoleWriteLine("Loading Network Configuration");
    std::printf("program line 2\n");
    std::printf("program line 3, ");
    std::printf("in two pieces\n");
    ConsoleWriteLine("Loading Fido Configuration");
    ConsoleWriteLine("");
    std::printf("program line 4\n");
    ConsoleWrite("a screen line left open");
    // exit, not _exit, so that stdio's buffer is flushed and exit handlers run. It also keeps the
    // child from returning into the test runner.
    std::exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::string out;
  char buffer[4096];
  ssize_t n;
  // The child's standard output shares this descriptor's file offset, which its writes have moved
  // on, so the reading keeps its own position from 0.
  for (off_t at = 0; (n = ::pread(fd, buffer, sizeof buffer, at)) > 0; at += n) {
    out.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  ::unlink(name);
  return out;
}

TEST(ConsoleOutputModeTest, ACallingProgramsLinesAndTheScreensKeepTheirOrder) {
  EXPECT_EQ(CurrentConsoleOutputMode(), ConsoleOutputMode::kLines) << "a calling program's default";
  EXPECT_EQ(MixedProgramOutput(ConsoleOutputMode::kLines),
            "program line 1\n"
            "Loading Network Configuration\n"
            "program line 2\n"
            "program line 3, in two pieces\n"
            "Loading Fido Configuration\n"
            "\n"
            "program line 4\n"
            "a screen line left open\n");
}

// The block mode (tpurg's) collects the screen's lines; the exit still writes
// them all.
TEST(ConsoleOutputModeTest, BlocksLoseNothingAtAnExitWithoutEndProgram) {
  const std::string out = MixedProgramOutput(ConsoleOutputMode::kBlocks);
  // The screen's lines must stand together although the program printed others between them. Where
  // the two streams meet is left open, so the stdio lines are looked for one by one below.
  EXPECT_NE(out.find("Loading Network Configuration\nLoading Fido Configuration\n\n"
                     "a screen line left open\n"),
            std::string::npos)
      << out;
  for (const char* line : {"program line 1\n", "program line 2\n",
                           "program line 3, in two pieces\n", "program line 4\n"}) {
    EXPECT_NE(out.find(line), std::string::npos) << line << " in " << out;
  }
}

TEST(Cp437GlyphTest, PcCharactersAsUnicode) {
  const std::vector<std::pair<int, const char*>> cases = {
      {0, " "},        {1, "\u263a"},   {3, "\u2665"},   {10, "\u25d9"},  {13, "\u266a"},
      {27, "\u2190"},  {32, " "},       {'A', "A"},      {'\\', "\\"},    {127, "\u2302"},
      {128, "\u00c7"}, {130, "\u00e9"}, {158, "\u20a7"}, {176, "\u2591"}, {179, "\u2502"},
      {186, "\u2551"}, {201, "\u2554"}, {205, "\u2550"}, {219, "\u2588"}, {225, "\u00df"},
      {227, "\u03c0"}, {230, "\u00b5"}, {254, "\u25a0"}, {255, "\u00a0"},
  };
  for (const auto& [byte, glyph] : cases) {
    EXPECT_STREQ(Cp437Glyph(static_cast<unsigned char>(byte)), glyph) << "byte " << byte;
  }
}

// One code point each, none a control character, and no two bytes alike
// but the blank and byte 0.
TEST(Cp437GlyphTest, EveryByteIsOneDistinctPrintableCharacter) {
  std::vector<uint32_t> seen;
  for (int b = 0; b < 256; ++b) {
    const std::string g = Cp437Glyph(static_cast<unsigned char>(b));
    ASSERT_FALSE(g.empty());
    const unsigned char lead = static_cast<unsigned char>(g[0]);
    // The lead byte gives the length of the sequence. For 0xC3 0xA9 it is 2, the mask 0x7f >> 2
    // keeps 3 of the lead, and 3 << 6 | 0x29 gives U+00E9.
    const size_t length = lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
    ASSERT_EQ(g.size(), length) << "byte " << b;
    uint32_t cp = length == 1 ? lead : lead & (0x7f >> length);
    for (size_t i = 1; i < length; ++i) cp = (cp << 6) | (static_cast<unsigned char>(g[i]) & 0x3f);
    EXPECT_TRUE(cp >= 0x20 && cp != 0x7f && !(cp >= 0x80 && cp < 0xa0)) << "byte " << b;
    // Byte 0 shares the blank with byte 32, so it is neither compared nor remembered; remembering
    // it would make byte 32 fail.
    if (b != 0) {
      for (const uint32_t other : seen) EXPECT_NE(cp, other) << "byte " << b;
    }
    if (b != 0) seen.push_back(cp);
  }
}

// ---- the real terminal ----

bool ProbeMissing(std::string* why) {
  // Sets `why` only when returning true, for the skip message.
  if (access(ConsoleProbePath().c_str(), X_OK) != 0) {
    *why = "console_probe is not built (" + ConsoleProbePath() + ")";
    return true;
  }
  if (TmuxPath().empty()) {
    *why = "tmux is not installed";
    return true;
  }
  return false;
}

TEST(ConsoleTerminalTest, GlyphsOnTheScreen) {
  std::string why;
  if (ProbeMissing(&why)) GTEST_SKIP() << why;
  // The sleep keeps the session alive after the probe ends, so its screen can still be read.
  TmuxSession tmux(ConsoleProbePath() + " glyphs; exec sleep 600");
  ASSERT_TRUE(tmux.started()) << tmux.error();
  // "after" stands in the lowest row checked; waiting for it avoids reading a half-drawn screen.
  ASSERT_TRUE(tmux.WaitForText("after")) << tmux.Screen();
  const std::vector<std::string> rows = tmux.Rows();
  EXPECT_EQ(rows[0],
            " \u263a\u263b\u2665\u2666\u2663\u2660\u2022\u25d8\u25cb\u25d9\u2642\u2640\u266a"
            "\u266b\u263c\u25ba\u25c4\u2195\u203c\u00b6\u00a7\u25ac\u21a8\u2191\u2193\u2192"
            "\u2190\u221f\u2194\u25b2\u25bc");
  EXPECT_EQ(rows[1], " !\"#$%&'()*+,-./0123456789:;<=>?");
  // The rows hold 32 characters each, so row index 5 begins at byte 5 * 32 = 160.
  EXPECT_EQ(rows[5],
            "\u00e1\u00ed\u00f3\u00fa\u00f1\u00d1\u00aa\u00ba\u00bf\u2310\u00ac\u00bd\u00bc"
            "\u00a1\u00ab\u00bb\u2591\u2592\u2593\u2502\u2524\u2561\u2562\u2556\u2555\u2563"
            "\u2551\u2557\u255d\u255c\u255b\u2510");
  // The escape, carriage return and line feed bytes within the text show as glyphs, and the rows
  // above are still there, so the terminal did not act on them.
  EXPECT_EQ(rows[8], "A\u2190[2J\u2190[1;1HB\u266aC\u25d9D");
  EXPECT_EQ(rows[9], "after");
}

TEST(ConsoleTerminalTest, WindowScrollsAloneAndTheEndGivesTheScreenBack) {
  std::string why;
  if (ProbeMissing(&why)) GTEST_SKIP() << why;
  TmuxSession tmux(ConsoleProbePath() + " wrap; seq -f 'seq-%g' 1 30; echo DONE; exec sleep 600");
  ASSERT_TRUE(tmux.started()) << tmux.error();
  ASSERT_TRUE(tmux.WaitForText("tail 03")) << tmux.Screen();
  std::vector<std::string> rows = tmux.Rows();
  // "Long 03 " takes 8 columns and the dashes the other 72, so the tail that follows wraps to the
  // next row.
  const std::string dashes(80 - 8, '-');
  // Only the end of the long lines is left, while the rows above them and "Below" have not moved:
  // the scrolling stayed inside the window.
  const std::vector<std::string> expected = {
      "Above 01", "Above 02", "Above 03", "Above 04", "tail 02", "Long 03 " + dashes,
      "tail 03",  "",         "",         "Below",    ""};
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(rows[i], expected[i]) << "row " << i + 1;

  // The key lets the probe finish, and the shell goes on to seq and echo.
  tmux.SendText("q");
  ASSERT_TRUE(tmux.WaitForText("DONE")) << tmux.Screen();
  rows = tmux.Rows();
  // The whole screen scrolled for the shell's lines: the window is gone.
  size_t done = 0;
  while (rows[done] != "DONE") ++done;
  EXPECT_EQ(rows[done - 1], "seq-30");
  for (size_t i = 0; i < done; ++i) {
    // The rows above DONE must count up to 30 without a gap: with DONE at index 23, row 0 holds
    // seq-8 and row 22 holds seq-30.
    EXPECT_EQ(rows[i], "seq-" + std::to_string(31 - done + i)) << tmux.Screen();
  }
}

TEST(ConsoleTerminalTest, PipedOutputHasNoEscapes) {
  std::string why;
  if (access(ConsoleProbePath().c_str(), X_OK) != 0) GTEST_SKIP() << "console_probe is not built";
  ProgramOptions options;
  // With a terminal type set, the lack of escapes cannot be put down to a missing TERM.
  options.Env = {"TERM=xterm"};
  const ProgramRun run = RunProgram(ConsoleProbePath(), {"wrap"}, options);
  const std::string dashes(80 - 8, '-');
  std::string expected = "Above 01\nAbove 02\nAbove 03\nAbove 04\nBelow\n";
  for (int i = 1; i <= 3; ++i) {
    // On a terminal the tail wraps to a row of its own; here it stays on the line it was written
    // to, as plain output does not break at 80 columns.
    expected += "Long 0" + std::to_string(i) + " " + dashes + "tail 0" + std::to_string(i) + "\n";
  }
  EXPECT_EQ(run.Output, expected);
  EXPECT_EQ(run.ExitStatus, 0);
}

}  // namespace
}  // namespace platform

}  // namespace tarn
