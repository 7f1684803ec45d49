/*
 * Checks the console echo: its file number and name, the bytes of a screen clear, and that a
 * prompt reaches the device without a later flush.
 */
#include "tarn/line/console_device.h"

#include "tarn/line/line_test_fixture.h"

namespace tarn {

namespace {

class ConsoleDeviceTest : public LineTest {};

TEST_F(ConsoleDeviceTest, OpensTheConsoleDeviceAsFifteen) {
  OpenConsoleDevice();
  EXPECT_TRUE(platform::IsFileOpen(15));
  EXPECT_EQ(platform::OpenFileName(15), "CONS:");
}

TEST_F(ConsoleDeviceTest, ClearConsoleSendsTheSequenceAndHomesTheCursor) {
  CaptureConsoleDevice();
  // The cursor is moved away first, so finding it at 1, 1 proves that ClearConsole moved it.
  platform::MoveCursor(10, 20);
  ClearConsole();
  EXPECT_EQ(ConsoleDevice(), "\x1B[2J\r\n");
  EXPECT_EQ(platform::CursorRow(), 1);
  EXPECT_EQ(platform::CursorColumn(), 1);
}

TEST_F(ConsoleDeviceTest, EchoWithoutALineEndShowsAtOnce) {
  CaptureConsoleDevice();
  WriteConsoleDevice("DOS Command> ");
  // Read without flushing: the text must already be on the device.
  EXPECT_EQ(ReadHostFile(Path("cons.txt")), "DOS Command> ");
}

}  // namespace

}  // namespace tarn
