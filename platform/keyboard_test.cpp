/*
 * Drives PollKey against a pipe, a pseudo-terminal, a terminal whose other end is closed, and a
 * separate probe program run on piped input and inside tmux. The in-process tests choose the input
 * with SetKeyboardInputForTesting, a setting that outlives a single test, so each points it back
 * to descriptor 0 before closing its own descriptors. The probe tests see keys only as hexadecimal
 * lines on the program's output, and are skipped where the probe or tmux is absent.
 */
#include "tarn/platform/keyboard.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tarn/tests/support/run_program.h"
#include "tarn/tests/support/tmux_session.h"

namespace tarn {

namespace platform {
namespace {

// Stops at the first status other than kKey and drops it, so kNone, kEnd and kError look alike
// here; a test that must tell them apart polls once more.
std::vector<std::string> KeysUntilNone() {
  std::vector<std::string> keys;
  for (KeyPoll p = PollKey(); p.Status == KeyStatus::kKey; p = PollKey()) keys.push_back(p.Key);
  return keys;
}

class PipedKeyboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(pipe(Fds), 0);
    SetKeyboardInputForTesting(Fds[0], false);
  }
  void TearDown() override {
    SetKeyboardInputForTesting(0, isatty(0) != 0);
    close(Fds[0]);
    // CloseInput leaves -1 behind, so the write end is not closed twice, which could hit a
    // descriptor number reused since.
    if (Fds[1] >= 0) close(Fds[1]);
  }
  void Send(const std::string& bytes) {
    ASSERT_EQ(write(Fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void CloseInput() {
    close(Fds[1]);
    Fds[1] = -1;
  }
  int Fds[2] = {-1, -1};
};

TEST_F(PipedKeyboardTest, EveryByteIsAKeyAndTheEndIsReported) {
  EXPECT_EQ(PollKey().Status, KeyStatus::kNone) << "nothing typed yet";
  Send("yN\x1b[A");
  // On a stream nothing is joined: the three bytes of the arrow sequence come out as three keys,
  // making five with y and N.
  EXPECT_EQ(KeysUntilNone(), (std::vector<std::string>{"y", "N", "\x1b", "[", "A"}));
  EXPECT_EQ(PollKey().Status, KeyStatus::kNone) << "still open";
  Send("q");
  CloseInput();
  // A byte still in the pipe outlives the closing of the write end, so q must arrive before the
  // end does.
  EXPECT_EQ(KeysUntilNone(), std::vector<std::string>{"q"});
  for (int i = 0; i < 3; ++i) EXPECT_EQ(PollKey().Status, KeyStatus::kEnd);
}

TEST_F(PipedKeyboardTest, EmptyInputEndsAtOnce) {
  CloseInput();
  const KeyPoll p = PollKey();
  EXPECT_EQ(p.Status, KeyStatus::kEnd);
  EXPECT_EQ(p.Key, "");
}

// A pseudo-terminal stands in for the sysop's keyboard.
class TerminalKeyboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(Master, 0);
    ASSERT_EQ(grantpt(Master), 0);
    ASSERT_EQ(unlockpt(Master), 0);
    Slave = open(ptsname(Master), O_RDWR | O_NOCTTY);
    ASSERT_GE(Slave, 0);
    SetKeyboardInputForTesting(Slave, true);
  }
  void TearDown() override {
    // Comes first, while Slave is still open and still the keyboard's input.
    RestoreKeyboard();
    SetKeyboardInputForTesting(0, isatty(0) != 0);
    close(Slave);
    close(Master);
  }
  // Types `bytes` and waits until the terminal has them ready to read.
  void Type(const std::string& bytes) {
    ASSERT_EQ(write(Master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    pollfd p{Slave, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);
  }
  termios Mode() {
    termios t{};
    tcgetattr(Slave, &t);
    return t;
  }
  int Master = -1, Slave = -1;
};

TEST_F(TerminalKeyboardTest, RawWhilePollingAndRestoredAfter) {
  // The starting mode has to be canonical, or finding ICANON set at the end would prove nothing.
  ASSERT_TRUE(Mode().c_lflag & ICANON);
  EXPECT_EQ(PollKey().Status, KeyStatus::kNone);
  const termios raw = Mode();
  EXPECT_FALSE(raw.c_lflag & ICANON);
  EXPECT_FALSE(raw.c_lflag & ECHO);
  EXPECT_TRUE(raw.c_lflag & ISIG) << "Ctrl-C must still interrupt";
  // With VMIN and VTIME both 0, a read returns at once even when nothing was typed.
  EXPECT_EQ(raw.c_cc[VMIN], 0);
  EXPECT_EQ(raw.c_cc[VTIME], 0);
  RestoreKeyboard();
  RestoreKeyboard();
  EXPECT_TRUE(Mode().c_lflag & ICANON);
  EXPECT_TRUE(Mode().c_lflag & ECHO);
}

TEST_F(TerminalKeyboardTest, ExtendedKeysReadAsOneKey) {
  // This first poll switches the terminal to raw mode. In canonical mode a lone "y" without a
  // newline is not readable, and the wait in Type would time out.
  EXPECT_EQ(PollKey().Status, KeyStatus::kNone);
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"y", {"y"}},
      {"\r", {"\r"}},
      {"\x1b[A", {"\x1b[A"}},
      {"\x1bOP", {"\x1bOP"}},
      {"\x1b[15~", {"\x1b[15~"}},
      {"\x1b[1;5C", {"\x1b[1;5C"}},
      {"a\x1b[Bb", {"a", "\x1b[B", "b"}},
      {"\x1b", {"\x1b"}},
  };
  for (const auto& [typed, keys] : cases) {
    SCOPED_TRACE(testing::PrintToString(typed));
    Type(typed);
    EXPECT_EQ(KeysUntilNone(), keys);
  }
}

// ---- through the probe program ----

// The keys of a terminal whose other side went away: what was typed is
// read, then every read fails (EIO). That is an error, never the end of the
// keys, which a prompt would take as N.
TEST(FailingKeyboardTest, AReadErrorIsToldApartFromTheEnd) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const int slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(slave, 0);
  ASSERT_EQ(write(slave, "y", 1), 1);
  close(slave);
  // The order matters: the stream pass takes the one "y", so the terminal pass meets nothing but
  // the error.
  for (const bool is_terminal : {false, true}) {
    SCOPED_TRACE(is_terminal ? "as a terminal" : "as a stream");
    SetKeyboardInputForTesting(master, is_terminal);
    if (!is_terminal) {
      EXPECT_EQ(KeysUntilNone(), std::vector<std::string>{"y"});
    }
    for (int i = 0; i < 3; ++i) EXPECT_EQ(PollKey().Status, KeyStatus::kError);
  }
  SetKeyboardInputForTesting(0, isatty(0) != 0);
  close(master);
}

TEST(KeyboardProgramTest, PipedKeysAndTheirEnd) {
  if (access(ConsoleProbePath().c_str(), X_OK) != 0) GTEST_SKIP() << "console_probe is not built";
  ProgramOptions options;
  options.Input = "yN";
  const ProgramRun run = RunProgram(ConsoleProbePath(), {"keys"}, options);
  // The probe prints each key's bytes in hexadecimal: 79 is y, 4e is N.
  EXPECT_EQ(run.Output, "READY\nKEY 79\nKEY 4e\nEND\n");
  EXPECT_EQ(run.ExitStatus, 0);
}

TEST(KeyboardTerminalTest, TypedKeysArrowsAndCtrlC) {
  if (access(ConsoleProbePath().c_str(), X_OK) != 0) GTEST_SKIP() << "console_probe is not built";
  if (TmuxPath().empty()) GTEST_SKIP() << "tmux is not installed";
  // The shell that runs the probe outlives the Ctrl-C meant for the probe.
  TmuxSession tmux("trap : INT; " + ConsoleProbePath() +
                   " keys; echo EXITED $?;"
                   " stty -a | tr -s ' ;' '\\n\\n' |"
                   " grep -x -e icanon -e -icanon -e echo -e -echo -e isig -e -isig | tr '\\n' ' ';"
                   " echo; exec sleep 600");
  ASSERT_TRUE(tmux.started()) << tmux.error();
  ASSERT_TRUE(tmux.WaitForText("READY")) << tmux.Screen();
  tmux.SendText("x");
  ASSERT_TRUE(tmux.WaitForText("KEY 78")) << tmux.Screen();
  tmux.SendKeys({"Up"});
  // One line holding all three bytes, 1b 5b 41, shows the arrow was read as one key.
  ASSERT_TRUE(tmux.WaitForText("KEY 1b5b41")) << tmux.Screen();
  tmux.SendKeys({"C-c"});
  ASSERT_TRUE(tmux.WaitForText("EXITED")) << tmux.Screen();
  // The stty line follows EXITED, so it needs its own wait. "icanon" also matches "-icanon"; the
  // comparison below decides which it was.
  ASSERT_TRUE(tmux.WaitUntil([](const std::vector<std::string>& rows) {
    for (const std::string& row : rows) {
      if (row.find("icanon") != std::string::npos) return true;
    }
    return false;
  })) << tmux.Screen();
  std::vector<std::string> shown;
  for (const std::string& row : tmux.Rows()) {
    if (!row.empty()) shown.push_back(row);
  }
  // Echoed keys would add text to these rows, and a terminal left raw would show "-icanon" or
  // "-echo".
  EXPECT_EQ(shown, (std::vector<std::string>{"READY", "KEY 78", "KEY 1b5b41", "INTERRUPTED",
                                             "EXITED 1", "isig icanon echo"}))
      << "no echo of the typed keys, one key for the arrow, the terminal given back";
}

}  // namespace
}  // namespace platform

}  // namespace tarn
