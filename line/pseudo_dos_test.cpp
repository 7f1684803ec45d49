/*
 * Drives the prompt through a pipe that takes the keyboard's place and compares the raw console
 * output, which CaptureConsoleDevice collects in a file.
 */
#include "tarn/line/pseudo_dos.h"

#include "tarn/line/line_test_fixture.h"
#include "tarn/platform/keyboard.h"

namespace tarn {

namespace {

class PseudoDosTest : public LineTest {
 protected:
  void SetUp() override {
    // The base set-up comes first: it closes all files, and would close the console capture too if
    // that were opened before it.
    LineTest::SetUp();
    ASSERT_EQ(::pipe(Keys), 0);
    platform::SetKeyboardInputForTesting(Keys[0], false);
    CaptureConsoleDevice();
  }
  void TearDown() override {
    ::close(Keys[1]);
    ::close(Keys[0]);
    LineTest::TearDown();
  }
  void Type(const std::string& keys) {
    ASSERT_EQ(::write(Keys[1], keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    // A step handles at most one key, so there is one step per byte and two to spare, which find
    // no key.
    for (size_t i = 0; i < keys.size() + 2; ++i) PseudoDosStep();
  }
  int Keys[2];
};

// The first line end closes the typed line, the second follows the command's run.
const std::string kAfterCommand =
    "\r\n\r\nPseudo-DOS Multitasking Mode ([Esc] to Exit)\r\nDOS Command> ";

TEST_F(PseudoDosTest, TypingEditingAndRunning) {
  PseudoDosStep();  // no key: nothing
  EXPECT_EQ(ConsoleDevice(), "");
  Type("\b");
  EXPECT_EQ(ConsoleDevice(), "") << "backspace on an empty line writes nothing";
  Type("\r");
  EXPECT_EQ(ConsoleDevice(), kAfterCommand);
  // Two backspaces take off "xy", and "n" then makes "touch ran".
  Type("touch raxy\b\bn");
  EXPECT_EQ(Shared.Line.DosCommandLine, "touch ran");
  Type("\r");
  EXPECT_TRUE(std::filesystem::exists(Path("ran")));
  EXPECT_EQ(Shared.Line.DosCommandLine, "");
  EXPECT_EQ(ConsoleDevice(), kAfterCommand + "touch raxy\b \b\b \bn" + kAfterCommand);
}

TEST_F(PseudoDosTest, EscapeTurnsTheEchoOnAndClears) {
  Type("\x1B");
  EXPECT_EQ(Shared.Line.ConsoleEcho, 1);
  EXPECT_EQ(ConsoleDevice(), "\x1B[2J\r\n");
}

}  // namespace

}  // namespace tarn
