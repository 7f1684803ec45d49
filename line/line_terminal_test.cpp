// A real terminal program at the caller's end of the line: tmux relays a
// pseudo-terminal that stands in for the modem, and what OutputText sent
// through the emulated UART must show on its screen in the right colours.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>

#include "tarn/line/colour_output.h"
#include "tarn/line/line_test_fixture.h"
#include "tarn/line/serial_port.h"
#include "tarn/pc/pty_peer.h"
#include "tarn/pc/serial_peer.h"
#include "tarn/tests/support/tmux_session.h"

namespace tarn {

namespace {

// Relays the line's pseudo-terminal both ways inside the tmux window.
std::string RelayCommand(const std::string& pty) {
  return "stty raw -echo; cat < " + pty + " & exec cat > " + pty;
}

bool WaitForCarrier(pc::SerialPeer& peer) {
  for (int i = 0; i < 1000 && !peer.Carrier; ++i) {
    pc::PumpPeer(peer);
    if (!peer.Carrier) platform::SleepMilliseconds(10);
  }
  return peer.Carrier;
}

// The row that contains `text`, with tmux's attribute escapes.
std::string RowWith(const TmuxSession& tmux, const std::string& text) {
  for (const std::string& row : tmux.RowsWithAttributes()) {
    if (row.find(text) != std::string::npos) return row;
  }
  return "";
}

class LineTerminalTest : public LineTest {
 protected:
  void SetUp() override {
    LineTest::SetUp();
    if (TmuxPath().empty()) GTEST_SKIP() << "tmux is not installed";
    if (!pc::OpenPtyPeer(Pty)) GTEST_SKIP() << "the host has no pseudo-terminals";
    pc::AttachUart(0x3F8, 4, &Pty);
    Shared.Line.Channel = 1;
    Shared.Line.UartBase = 0x3F8;
    Shared.Line.TerminalMode = 1;
    InstallSerialDriver(1, 0x3F8, 4, 0);
  }
  void TearDown() override {
    pc::ClosePtyPeer(Pty);
    LineTest::TearDown();
  }
  pc::SerialPeer Pty;
};

TEST_F(LineTerminalTest, ColouredTextReachesARealTerminal) {
  TmuxSession tmux(RelayCommand(Pty.PtyName));
  ASSERT_TRUE(tmux.started()) << tmux.error();
  ASSERT_TRUE(WaitForCarrier(Pty)) << "the terminal never opened the line";

  OutputText(
      "\x03"
      "5Green \x03"
      "6Red \x03"
      "4White on blue\x03"
      "0 plain\r\n");
  ASSERT_TRUE(tmux.WaitForText("White on blue plain")) << tmux.Screen();

  const std::string row = RowWith(tmux, "Green");
  // tmux writes the attributes in its own form; look for each colour before its word.
  const size_t green = row.find("Green");
  const size_t red = row.find("Red");
  const size_t white = row.find("White");
  ASSERT_NE(green, std::string::npos) << row;
  EXPECT_NE(row.rfind("32", green), std::string::npos) << row;
  EXPECT_NE(row.substr(0, green).find('1'), std::string::npos) << "bold" << row;
  EXPECT_NE(row.substr(green, red - green).find("31"), std::string::npos) << row;
  EXPECT_NE(row.substr(red, white - red).find("44"), std::string::npos) << row;
  EXPECT_NE(row.substr(red, white - red).find("37"), std::string::npos) << row;
  EXPECT_NE(row.find("plain"), std::string::npos);

  // A key typed at the terminal comes back through the UART's interrupt.
  tmux.SendText("y");
  int16_t c = 0;
  for (int i = 0; i < 500 && CharWaiting() == 0; ++i) platform::SleepMilliseconds(10);
  c = ReceiveChar();
  EXPECT_EQ(c, 'y');
}

// The compiled example greets a caller on a pseudo-terminal of its own,
// echoes his keys and ends the call on his "bye".
TEST(LineExampleTest, GreetsTheCallerInColour) {
  if (TmuxPath().empty()) GTEST_SKIP() << "tmux is not installed";
  const std::string example = std::string(TPURG_BINARY_DIR) + "/example_line_example";
  if (::access(example.c_str(), X_OK) != 0) GTEST_SKIP() << "not built: " << example;
  FILE* out = ::popen((example + " --pty --once --seconds 20 2>&1").c_str(), "r");
  ASSERT_NE(out, nullptr);
  char line[256] = {0};
  ASSERT_NE(std::fgets(line, sizeof line, out), nullptr);
  std::string first = line;
  const size_t at = first.find("/dev/");
  ASSERT_NE(at, std::string::npos) << first;
  std::string pty = first.substr(at);
  while (!pty.empty() && (pty.back() == '\n' || pty.back() == '\r')) pty.pop_back();
  {
    TmuxSession tmux(RelayCommand(pty));
    ASSERT_TRUE(tmux.started()) << tmux.error();
    ASSERT_TRUE(tmux.WaitForText("Press a key")) << tmux.Screen();
    // Code 1 is bold cyan, code 5 bold green.
    const std::string row = RowWith(tmux, "Welcome");
    const size_t welcome = row.find("Welcome");
    const size_t emulated = row.find("emulated");
    ASSERT_NE(emulated, std::string::npos) << row;
    EXPECT_NE(row.substr(0, welcome).find("36"), std::string::npos) << row;
    EXPECT_NE(row.substr(welcome, emulated - welcome).find("32"), std::string::npos) << row;
    tmux.SendText("q");
    EXPECT_TRUE(tmux.WaitUntil([](const std::vector<std::string>& rows) {
      for (const std::string& row : rows) {
        if (row == "q") return true;
      }
      return false;
    })) << "the key comes back once: "
        << tmux.Screen();
    tmux.SendText("\b");  // erased on the caller's screen too
    tmux.SendText("bye\r");
    EXPECT_TRUE(tmux.WaitForText("Goodbye!")) << tmux.Screen();
  }
  std::string rest;
  while (std::fgets(line, sizeof line, out) != nullptr) rest += line;
  const int status = ::pclose(out);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << rest;
}

}  // namespace

}  // namespace tarn
