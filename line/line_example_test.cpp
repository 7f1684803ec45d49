// The compiled line example with real callers: Debian's telnet client in a
// tmux window and plain TCP clients over the loopback interface, and picocom
// on a pseudo-terminal pair that socat makes. Each run is bounded (--once
// and --seconds), and every wait has its end.
#include <asm/termbits.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tarn/tests/support/loopback_caller.h"
#include "tarn/tests/support/temp_dir.h"
#include "tarn/tests/support/tmux_session.h"

namespace tarn {

namespace {

using Clock = std::chrono::steady_clock;

// Takes ints so that bytes above 127 can be listed without a cast, and keeps zero bytes, at which
// a plain string literal would be cut.
std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

// Looks in three fixed directories and does not read the PATH variable: a program installed
// elsewhere counts as missing, and its test is skipped.
bool OnPath(const std::string& program) {
  for (const char* dir : {"/usr/bin", "/bin", "/usr/local/bin"}) {
    if (::access((std::string(dir) + "/" + program).c_str(), X_OK) == 0) return true;
  }
  return false;
}

std::string ExamplePath() {
  return std::string(TPURG_BINARY_DIR) + "/example_line_example";
}

// The example as a child process, its output read line by line.
class Example {
 public:
  explicit Example(const std::vector<std::string>& args) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    Pid = ::fork();
    if (Pid == 0) {
      ::dup2(out[1], 1);
      ::dup2(out[1], 2);
      std::vector<char*> argv;
      const std::string path = ExamplePath();
      argv.push_back(const_cast<char*>(path.c_str()));
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(path.c_str(), argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    Out = out[0];
  }
  ~Example() {
    if (Pid > 0 && Status < 0) {
      ::kill(Pid, SIGKILL);
      ::waitpid(Pid, nullptr, 0);
    }
    if (Out >= 0) ::close(Out);
  }
  Example(const Example&) = delete;
  Example& operator=(const Example&) = delete;

  // The first line of output holding `text` ("" when none came in time).
  std::string LineWith(const std::string& text, int milliseconds = 10000) {
    const auto until = Clock::now() + std::chrono::milliseconds(milliseconds);
    while (true) {
      size_t end;
      while ((end = Buffer.find('\n')) != std::string::npos) {
        const std::string line = Buffer.substr(0, end);
        Buffer.erase(0, end + 1);
        LinesRead += line + "\n";
        if (line.find(text) != std::string::npos) return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
      if (left.count() <= 0) return "";
      pollfd p{Out, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return "";
      char chunk[512];
      const ssize_t n = ::read(Out, chunk, sizeof chunk);
      if (n <= 0) return "";
      Buffer.append(chunk, static_cast<size_t>(n));
    }
  }
  // The port of a telnet line, from its "Listening on" line.
  uint16_t Port() {
    const std::string line = LineWith("Listening on ");
    const size_t colon = line.rfind(':');
    return colon == std::string::npos ? 0
                                      : static_cast<uint16_t>(std::stoi(line.substr(colon + 1)));
  }
  // The exit status once the example has ended, -1 when it did not in time.
  int Wait(int milliseconds = 15000) {
    const auto until = Clock::now() + std::chrono::milliseconds(milliseconds);
    while (Status < 0 && Clock::now() < until) {
      int raw = 0;
      if (::waitpid(Pid, &raw, WNOHANG) == Pid) {
        Status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
      } else {
        ::usleep(10000);
      }
    }
    return Status;
  }
  void Signal(int signal) { ::kill(Pid, signal); }
  std::string Output() {
    LineWith("\x01", 200);
    return LinesRead + Buffer;
  }
  bool started() const { return Pid > 0; }

 private:
  pid_t Pid = -1;
  int Out = -1;
  int Status = -1;
  std::string Buffer;
  std::string LinesRead;
};

// Reads from a raw client until `text` came, the connection ended or the wait is over.
std::string ReadUntil(int fd, const std::string& text, bool* ended = nullptr,
                      int milliseconds = 10000) {
  std::string got;
  const auto until = Clock::now() + std::chrono::milliseconds(milliseconds);
  // Searches everything received so far, so a text split over two packets is still found.
  while (got.find(text) == std::string::npos && Clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    // Waits in slices of 10 milliseconds, so that the loop looks at the clock again even when
    // nothing arrives.
    if (::poll(&p, 1, 10) <= 0) continue;
    char chunk[4096];
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    // An orderly close gives 0 and a reset gives -1; both count as the end of the connection.
    if (n <= 0) {
      if (ended) *ended = true;
      break;
    }
    got.append(chunk, static_cast<size_t>(n));
  }
  return got;
}

void Send(int fd, const std::string& bytes) {
  // MSG_NOSIGNAL turns a closed connection into a failed check here, where SIGPIPE would end the
  // whole test program. A failed check leaves only this helper, not the test that called it.
  ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(bytes.size()));
}

// The row that contains `text`, with tmux's attribute escapes.
std::string RowWith(const TmuxSession& tmux, const std::string& text) {
  for (const std::string& row : tmux.RowsWithAttributes()) {
    if (row.find(text) != std::string::npos) return row;
  }
  return "";
}

// Code 1 is bold cyan, code 5 bold green, code 4 bold white on blue.
void ExpectTheGreetingsColours(const TmuxSession& tmux) {
  // The colour is looked for in the escapes just before the words it applies to: 36 is cyan text,
  // 32 green text and 44 a blue background.
  const std::string row = RowWith(tmux, "Welcome");
  const size_t welcome = row.find("Welcome");
  const size_t emulated = row.find("emulated");
  ASSERT_NE(emulated, std::string::npos) << row;
  EXPECT_NE(row.substr(0, welcome).find("36"), std::string::npos) << row;
  EXPECT_NE(row.substr(0, welcome).find('1'), std::string::npos) << "bold: " << row;
  // Only the part between the two words is searched, so the green must start after "Welcome".
  EXPECT_NE(row.substr(welcome, emulated - welcome).find("32"), std::string::npos) << row;
  const std::string press = RowWith(tmux, "Press a key");
  EXPECT_NE(press.substr(0, press.find("Press")).find("44"), std::string::npos) << press;
}

class LineExampleTelnetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A build without the example skips these tests and does not fail them.
    if (::access(ExamplePath().c_str(), X_OK) != 0) GTEST_SKIP() << "not built: " << ExamplePath();
  }
};

TEST_F(LineExampleTelnetTest, TelnetClientGetsTheGreetingAndEachKeyEchoedOnce) {
  if (TmuxPath().empty()) GTEST_SKIP() << "tmux is not installed";
  if (!OnPath("telnet")) GTEST_SKIP() << "the telnet client is not installed (package telnet)";
  Example example({"--telnet", "127.0.0.1:0", "--once", "--seconds", "60"});
  const uint16_t port = example.Port();
  ASSERT_NE(port, 0) << example.Output();
  {
    TmuxSession tmux("telnet 127.0.0.1 " + std::to_string(port) + "; echo TELNET ENDED; sleep 30");
    ASSERT_TRUE(tmux.started()) << tmux.error();
    ASSERT_TRUE(tmux.WaitForText("Press a key")) << tmux.Screen() << example.Output();
    ExpectTheGreetingsColours(tmux);
    // Cleared from the top, above the client's own lines.
    ASSERT_FALSE(tmux.Rows().empty());
    EXPECT_NE(tmux.Rows()[0].find("Welcome"), std::string::npos) << tmux.Screen();
    tmux.SendText("hello");
    ASSERT_TRUE(tmux.WaitForText("hello")) << tmux.Screen();
    // Character mode and the BBS's echo only: each key shows once, at once.
    bool found = false;
    for (const std::string& row : tmux.Rows()) {
      if (row.find("hello") != std::string::npos) {
        EXPECT_EQ(row, "hello") << "echoed twice, or by the client in lines";
        found = true;
      }
    }
    EXPECT_TRUE(found);
    tmux.SendKeys({"Enter"});
    tmux.SendText("bye");
    tmux.SendKeys({"Enter"});
    EXPECT_TRUE(tmux.WaitForText("Goodbye!")) << tmux.Screen();
    EXPECT_TRUE(tmux.WaitForText("Connection closed by foreign host.")) << tmux.Screen();
    EXPECT_TRUE(tmux.WaitForText("TELNET ENDED")) << tmux.Screen();
  }
  EXPECT_NE(example.LineWith("Caller said bye."), "") << example.Output();
  EXPECT_EQ(example.Wait(), 0) << example.Output();
  EXPECT_LT(ConnectLoopback(port), 0) << "the listening socket is closed at the end";
}

TEST_F(LineExampleTelnetTest, ASecondTelnetClientIsRefusedWhileTheFirstIsOn) {
  if (TmuxPath().empty()) GTEST_SKIP() << "tmux is not installed";
  if (!OnPath("telnet")) GTEST_SKIP() << "the telnet client is not installed (package telnet)";
  Example example({"--telnet", "127.0.0.1:0", "--once", "--seconds", "60"});
  const uint16_t port = example.Port();
  ASSERT_NE(port, 0) << example.Output();
  const int first = ConnectLoopback(port);
  ASSERT_GE(first, 0);
  // The greeting proves that the first caller holds the line before the second one calls.
  ASSERT_NE(ReadUntil(first, "Press a key").find("Press a key"), std::string::npos);
  {
    TmuxSession tmux("telnet 127.0.0.1 " + std::to_string(port) + "; echo TELNET ENDED; sleep 30");
    ASSERT_TRUE(tmux.started()) << tmux.error();
    EXPECT_TRUE(tmux.WaitForText("This line is busy. Please call again later.")) << tmux.Screen();
    EXPECT_TRUE(tmux.WaitForText("TELNET ENDED")) << tmux.Screen();
  }
  Send(first, "bye\r\n");
  bool ended = false;
  // Byte 1 is not expected, so the read goes on until the connection ends and takes in all of the
  // goodbye.
  EXPECT_NE(ReadUntil(first, "\x01", &ended).find("Goodbye!"), std::string::npos);
  EXPECT_TRUE(ended);
  ::close(first);
  EXPECT_EQ(example.Wait(), 0) << example.Output();
}

TEST_F(LineExampleTelnetTest, RawClientSeesTheNegotiationAndIacDoubledBothWays) {
  Example example({"--telnet", ":0", "--once", "--seconds", "60"});
  const uint16_t port = example.Port();
  ASSERT_NE(port, 0) << example.Output();
  const int fd = ConnectLoopback(port);
  ASSERT_GE(fd, 0);
  // Telnet commands of three bytes: 255 starts a command, 251 offers an option and 253 asks for
  // one. The options are 0 binary, 1 echo, 3 suppress go-ahead and 24 terminal type.
  const std::string opening =
      Bytes({255, 251, 0, 255, 251, 1, 255, 251, 3, 255, 253, 0, 255, 253, 3, 255, 253, 24});
  // The whole greeting, so that the "b" of its "bye" is not taken for the echo below.
  const std::string first = ReadUntil(fd, "to hang up.\r\n");
  ASSERT_NE(first.find("Press a key"), std::string::npos) << first;
  ASSERT_EQ(first.substr(0, opening.size()), opening) << "the offers come before any text";
  EXPECT_EQ(first.find("RING"), std::string::npos) << "no modem talk reaches the caller";
  EXPECT_EQ(first.find("CONNECT"), std::string::npos);
  // Agree, and give a terminal type when asked.
  Send(fd, Bytes({255, 253, 0, 255, 253, 1, 255, 253, 3, 255, 251, 0, 255, 251, 3, 255, 251, 24}));
  // The subnegotiation 255 250 24 1 asks for the terminal type and 255 240 ends it; the answer
  // below has 0 in place of the 1, followed by the name.
  EXPECT_NE(ReadUntil(fd, Bytes({255, 250, 24, 1, 255, 240})).find(Bytes({255, 250, 24, 1})),
            std::string::npos);
  Send(fd, Bytes({255, 250, 24, 0, 'A', 'N', 'S', 'I', 255, 240}));
  // 255 typed (doubled on the wire) comes back echoed, doubled again.
  Send(fd, Bytes({'a', 255, 255, 'b'}));
  EXPECT_NE(ReadUntil(fd, "b").find(Bytes({'a', 255, 255, 'b'})), std::string::npos);
  // The first line end closes the line with the typed 255, so that "bye" stands on a line of its
  // own.
  Send(fd, "\r\nbye\r\n");
  bool ended = false;
  EXPECT_NE(ReadUntil(fd, "\x01", &ended).find("Goodbye!"), std::string::npos);
  EXPECT_TRUE(ended) << "the line hangs up after the goodbye";
  ::close(fd);
  EXPECT_EQ(example.Wait(), 0) << example.Output();
}

TEST_F(LineExampleTelnetTest, EveryPortDriverServesATelnetCaller) {
  // The same call runs through each port driver, with a new process and port each time; the
  // driver's name in the messages tells which one failed.
  for (const char* driver : {"builtin", "fossil", "extended"}) {
    Example example({"--telnet", "127.0.0.1:0", "--driver", driver, "--once", "--seconds", "60"});
    const uint16_t port = example.Port();
    ASSERT_NE(port, 0) << driver << example.Output();
    const int fd = ConnectLoopback(port);
    ASSERT_GE(fd, 0);
    // Bold cyan must come directly before the greeting, here seen as raw bytes and not through a
    // terminal.
    EXPECT_NE(ReadUntil(fd, "Press a key").find("\x1B[1;36mWelcome"), std::string::npos) << driver;
    Send(fd, "abc");
    EXPECT_NE(ReadUntil(fd, "abc").find("abc"), std::string::npos) << driver;
    Send(fd, "\r\nbye\r\n");
    EXPECT_NE(ReadUntil(fd, "Goodbye!").find("Goodbye!"), std::string::npos) << driver;
    ::close(fd);
    EXPECT_EQ(example.Wait(), 0) << driver << example.Output();
  }
}

TEST_F(LineExampleTelnetTest, AResetConnectionDropsCarrier) {
  Example example({"--telnet", "127.0.0.1:0", "--once", "--seconds", "60"});
  const uint16_t port = example.Port();
  ASSERT_NE(port, 0) << example.Output();
  const int fd = ConnectLoopback(port);
  ASSERT_GE(fd, 0);
  ASSERT_NE(ReadUntil(fd, "Press a key").find("Press a key"), std::string::npos);
  // Linger switched on with a time of 0 makes close drop unsent data and reset the connection.
  linger hard{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  ::close(fd);  // a reset, no FIN
  EXPECT_NE(example.LineWith("Caller went away."), "") << example.Output();
  // A caller who is cut off still counts as the one call of --once, so the status is 0.
  EXPECT_EQ(example.Wait(), 0) << example.Output();
}

TEST_F(LineExampleTelnetTest, AFloodingCallerWhoNeverReadsDoesNotHoldTheLine) {
  Example example({"--telnet", "127.0.0.1:0", "--once", "--seconds", "60"});
  const uint16_t port = example.Port();
  ASSERT_NE(port, 0) << example.Output();
  const int fd = ConnectLoopback(port);
  ASSERT_GE(fd, 0);
  // A small receive buffer fills early, so the echo soon backs up on the example's side.
  int small = 4096;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  ASSERT_NE(ReadUntil(fd, "Press a key").find("Press a key"), std::string::npos);
  // Keys as fast as the host takes them, for a few seconds, and never a read:
  // the echo piles up for a caller who takes none of it.
  const std::string block(4096, 'x');
  size_t sent = 0;
  for (const auto until = Clock::now() + std::chrono::seconds(3); Clock::now() < until;) {
    // Must not block: once the example stops taking bytes, a blocking send could hold the test far
    // past its three seconds.
    const ssize_t n = ::send(fd, block.data(), block.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
    } else {
      ::usleep(1000);
    }
  }
  // More than 65536 bytes, or 16 full blocks, have to be taken for this to count as a flood.
  EXPECT_GT(sent, size_t{1} << 16);
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
  // The line sees the caller go within its bounds, having dropped what it could not keep.
  EXPECT_NE(example.LineWith("Caller went away.", 20000), "") << example.Output();
  const std::string dropped = example.LineWith("Dropped bytes:");
  EXPECT_EQ(dropped.find("Dropped bytes: 0 for callers, 0 from callers."), std::string::npos)
      << dropped;
  EXPECT_EQ(example.Wait(), 0) << example.Output();
}

// The example echoes what the caller types: "+++" with a second of quiet on
// either side goes back through the modem, whose escape the set-up turned off.
TEST_F(LineExampleTelnetTest, PlusesTypedWithTheirGuardTimesLeaveTheCallOnLine) {
  Example example({"--telnet", "127.0.0.1:0", "--once", "--seconds", "60"});
  const uint16_t port = example.Port();
  ASSERT_NE(port, 0) << example.Output();
  const int fd = ConnectLoopback(port);
  ASSERT_GE(fd, 0);
  ASSERT_NE(ReadUntil(fd, "to hang up.\r\n").find("Press a key"), std::string::npos);
  ::usleep(1200000);
  Send(fd, "+++");
  EXPECT_NE(ReadUntil(fd, "+++").find("+++"), std::string::npos);
  ::usleep(1500000);
  Send(fd, "x");
  EXPECT_NE(ReadUntil(fd, "x").find("x"), std::string::npos) << "still echoed";
  Send(fd, "\r\nbye\r\n");
  bool ended = false;
  EXPECT_NE(ReadUntil(fd, "\x01", &ended).find("Goodbye!"), std::string::npos);
  EXPECT_TRUE(ended) << "and bye hangs up, by DTR";
  ::close(fd);
  EXPECT_NE(example.LineWith("Caller said bye."), "") << example.Output();
  EXPECT_EQ(example.Wait(), 0) << example.Output();
}

// A caller who types nothing for --idle seconds is let go, told why, and so is the log.
TEST_F(LineExampleTelnetTest, AnIdleCallerIsLetGo) {
  Example example({"--telnet", "127.0.0.1:0", "--once", "--seconds", "60", "--idle", "2"});
  const uint16_t port = example.Port();
  ASSERT_NE(port, 0) << example.Output();
  const int fd = ConnectLoopback(port);
  ASSERT_GE(fd, 0);
  ASSERT_NE(ReadUntil(fd, "to hang up.\r\n").find("Press a key"), std::string::npos);
  Send(fd, "a");  // a key puts the time off
  bool ended = false;
  const std::string rest = ReadUntil(fd, "\x01", &ended, 20000);
  EXPECT_NE(rest.find("No key for 2 seconds: the line lets you go."), std::string::npos) << rest;
  EXPECT_TRUE(ended);
  ::close(fd);
  EXPECT_NE(example.LineWith("Caller let go: No key for 2 seconds"), "") << example.Output();
  EXPECT_EQ(example.Wait(), 0) << example.Output();
}

// A caller who calls while the line resets after a call hears ringing, not
// busy, and is answered once the line is ready; one who calls during a call
// hears busy at once.
TEST_F(LineExampleTelnetTest, TheNextCallerIsHeldRingingWhileTheLineResets) {
  Example example({"--telnet", "127.0.0.1:0", "--seconds", "60"});
  const uint16_t port = example.Port();
  ASSERT_NE(port, 0) << example.Output();
  for (const bool said_bye : {true, false}) {
    const int first = ConnectLoopback(port);
    ASSERT_GE(first, 0);
    ASSERT_NE(ReadUntil(first, "to hang up.\r\n").find("Press a key"), std::string::npos);
    const int during = ConnectLoopback(port);
    ASSERT_GE(during, 0);
    bool refused = false;
    EXPECT_EQ(ReadUntil(during, "\x01", &refused),
              "This line is busy. Please call again later.\r\n");
    EXPECT_TRUE(refused);
    ::close(during);
    if (said_bye) {
      Send(first, "bye\r");
      ReadUntil(first, "\x01");
    }
    ::close(first);
    const int next = ConnectLoopback(port);
    ASSERT_GE(next, 0);
    const std::string got = ReadUntil(next, "to hang up.\r\n");
    EXPECT_NE(got.find("Welcome"), std::string::npos) << said_bye << ": " << got;
    EXPECT_EQ(got.find("busy"), std::string::npos) << got;
    Send(next, "bye\r");
    ReadUntil(next, "\x01");
    ::close(next);
  }
  example.Signal(SIGTERM);
  EXPECT_EQ(example.Wait(), 0) << example.Output();
}

// The caller's address, terminal type and window reach the log; the screen
// is cleared from the top (cursor home first); with --utf8 what the caller
// types in UTF-8 is code page 437 for the BBS and comes back as he typed it.
TEST_F(LineExampleTelnetTest, TheCallersTerminalIsLoggedAndUtf8IsTranslated) {
  for (const bool utf8 : {false, true}) {
    std::vector<std::string> args = {"--telnet", "127.0.0.1:0", "--once", "--seconds", "60"};
    if (utf8) args.push_back("--utf8");
    Example example(args);
    const uint16_t port = example.Port();
    ASSERT_NE(port, 0) << example.Output();
    const int fd = ConnectLoopback(port);
    ASSERT_GE(fd, 0);
    // A terminal that says what it is and how large, without waiting to be asked.
    Send(fd, Bytes({255, 251, 24,  255, 250, 24,  0,  'X', 'T', 'E', 'R', 'M', 255,
                    240, 255, 251, 31,  255, 250, 31, 0,   132, 0,   50,  255, 240}));
    const std::string greeting = ReadUntil(fd, "to hang up.\r\n");
    EXPECT_NE(greeting.find("\x1B[H\x1B[2J"), std::string::npos) << greeting;
    const std::string logged = example.LineWith("Caller's terminal:");
    EXPECT_NE(logged.find("from 127.0.0.1:"), std::string::npos) << logged;
    EXPECT_NE(logged.find("XTERM, 132x50."), std::string::npos) << logged;
    Send(fd, "\xC3\xA9\xE2\x82\xAC.");  // e acute and the euro sign in UTF-8
    const std::string echo = ReadUntil(fd, ".");
    if (utf8) {
      EXPECT_NE(echo.find("\xC3\xA9?."), std::string::npos)
          << "e acute both ways, the euro sign is no code page 437 character: " << echo;
    } else {
      EXPECT_NE(echo.find("\xC3\xA9\xE2\x82\xAC."), std::string::npos) << "bytes as they came";
    }
    Send(fd, "\r\nbye\r\n");
    ReadUntil(fd, "\x01");
    ::close(fd);
    EXPECT_EQ(example.Wait(), 0) << example.Output();
  }
}

// SIGTERM while a caller is on: he is told the line is closing, and the log
// says the sysop closed it, not that the caller went away.
TEST_F(LineExampleTelnetTest, SigtermDuringACallIsTheSysops) {
  Example example({"--telnet", "127.0.0.1:0", "--seconds", "60"});
  const uint16_t port = example.Port();
  ASSERT_NE(port, 0) << example.Output();
  const int fd = ConnectLoopback(port);
  ASSERT_GE(fd, 0);
  ASSERT_NE(ReadUntil(fd, "to hang up.\r\n").find("Press a key"), std::string::npos);
  example.Signal(SIGTERM);
  bool ended = false;
  EXPECT_NE(ReadUntil(fd, "\x01", &ended).find("The line is closing."), std::string::npos);
  EXPECT_TRUE(ended);
  ::close(fd);
  EXPECT_EQ(example.Wait(), 0) << example.Output();
  const std::string output = example.Output();
  EXPECT_NE(output.find("Caller let go: the sysop closed the line."), std::string::npos) << output;
  EXPECT_EQ(output.find("Caller went away."), std::string::npos) << output;
}

// The manual page renders without a warning and names every option the
// example's usage line gives.
TEST(LineExampleManualTest, TheManualPageDocumentsEveryOption) {
  if (::access(ExamplePath().c_str(), X_OK) != 0) GTEST_SKIP() << "not built: " << ExamplePath();
  if (!OnPath("man")) GTEST_SKIP() << "man is not installed";
  const std::string page = std::string(TPURG_SOURCE_DIR) + "/doc/line_example.1";
  ASSERT_EQ(::access(page.c_str(), R_OK), 0) << page;
  Example usage({"--no-such-option"});
  EXPECT_EQ(usage.Wait(), 2);
  const std::string text = usage.Output();
  ASSERT_NE(text.find("usage:"), std::string::npos) << text;
  FILE* man =
      ::popen(("MANWIDTH=200 LC_ALL=C.UTF-8 man --warnings -l '" + page + "' 2>&1").c_str(), "r");
  ASSERT_NE(man, nullptr);
  std::string rendered;
  char chunk[4096];
  while (size_t n = std::fread(chunk, 1, sizeof chunk, man)) rendered.append(chunk, n);
  EXPECT_EQ(::pclose(man), 0);
  EXPECT_EQ(rendered.find("warning"), std::string::npos) << rendered;
  size_t options = 0;
  for (size_t at = text.find("--"); at != std::string::npos; at = text.find("--", at + 2)) {
    const size_t end = text.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-", at + 2);
    const std::string option = text.substr(at, end - at);
    if (option == "--no-such-option") continue;
    ++options;
    EXPECT_NE(rendered.find(option), std::string::npos) << option << " is not in the page";
  }
  EXPECT_GE(options, 13u) << text;
  for (const char* section : {"SYNOPSIS", "OPTIONS", "EXIT STATUS", "SIGNALS", "EXAMPLES"}) {
    EXPECT_NE(rendered.find(section), std::string::npos) << section;
  }
}

TEST_F(LineExampleTelnetTest, SigtermClosesTheListeningSocket) {
  // Without --once, so that the signal and not a finished call ends the run, well before its 60
  // seconds.
  Example example({"--telnet", "127.0.0.1:0", "--seconds", "60"});
  const uint16_t port = example.Port();
  ASSERT_NE(port, 0) << example.Output();
  example.Signal(SIGTERM);
  // Status 1 also shows that the program ended by its own exit: death by SIGTERM, 15, would give
  // 143.
  EXPECT_EQ(example.Wait(), 1) << "ended without a caller: " << example.Output();
  EXPECT_LT(ConnectLoopback(port), 0);
  EXPECT_EQ(errno, ECONNREFUSED);
}

TEST_F(LineExampleTelnetTest, AnAddressThatCannotBeListenedOnIsAClearError) {
  Example example({"--telnet", "localhost:23"});
  // A host name is not accepted as the address; the message has to repeat the argument as given.
  EXPECT_NE(example.LineWith("not an address and port to listen on: localhost:23"), "")
      << example.Output();
  // Status 2 keeps a bad argument apart from 1, a run that ended without a caller.
  EXPECT_EQ(example.Wait(), 2);
}

// socat makes a pseudo-terminal pair: picocom is the caller on one end, the
// example's line is the other.
TEST(LineExampleDeviceTest, PicocomOnAPseudoTerminalPair) {
  if (::access(ExamplePath().c_str(), X_OK) != 0) GTEST_SKIP() << "not built: " << ExamplePath();
  if (TmuxPath().empty()) GTEST_SKIP() << "tmux is not installed";
  if (!OnPath("socat")) GTEST_SKIP() << "socat is not installed";
  if (!OnPath("picocom")) GTEST_SKIP() << "picocom is not installed";
  TempDir dir;
  const std::string caller = dir.path() + "/caller";
  const std::string line = dir.path() + "/line";
  // socat makes the line's end once picocom has opened its own (wait-slave),
  // and ends when picocom does; the window's shell waits for it.
  TmuxSession tmux(
      "socat pty,raw,echo=0,link=" + caller + ",wait-slave pty,raw,echo=0,link=" + line +
      " & sleep 0.5; picocom -q -b 38400 " + caller + "; echo PICOCOM ENDED; wait; sleep 30");
  ASSERT_TRUE(tmux.started()) << tmux.error();
  for (int i = 0; i < 500 && !std::filesystem::exists(line); ++i) ::usleep(10000);
  ASSERT_TRUE(std::filesystem::exists(line)) << tmux.Screen();
  Example example({"--device", line, "--once", "--seconds", "60", "--lock-dir", dir.path()});
  EXPECT_NE(example.LineWith("Caller on line."), "") << example.Output();
  ASSERT_TRUE(tmux.WaitForText("Press a key")) << tmux.Screen() << example.Output();
  ExpectTheGreetingsColours(tmux);
  tmux.SendText("hey");
  EXPECT_TRUE(tmux.WaitForText("hey")) << tmux.Screen();
  tmux.SendKeys({"Enter"});
  tmux.SendText("bye");
  tmux.SendKeys({"Enter"});
  EXPECT_TRUE(tmux.WaitForText("Goodbye!")) << tmux.Screen();
  EXPECT_NE(example.LineWith("Caller said bye."), "") << example.Output();
  EXPECT_EQ(example.Wait(), 0) << example.Output();
  tmux.SendKeys({"C-a", "C-x"});  // picocom's exit
  EXPECT_TRUE(tmux.WaitForText("PICOCOM ENDED")) << tmux.Screen();
}

// Two lines on one device: the second is refused in one line naming the
// first; the line runs at the speed --speed gives, with RTS/CTS flow
// control when the channel asks for it.
TEST(LineExampleDeviceTest, ADeviceHeldByAnotherLineIsRefusedAndSpeedIsSet) {
  if (::access(ExamplePath().c_str(), X_OK) != 0) GTEST_SKIP() << "not built: " << ExamplePath();
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) GTEST_SKIP() << "the host has no pseudo-terminals";
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const std::string slave = ::ptsname(master);
  TempDir locks;
  Example first({"--device", slave, "--seconds", "20", "--speed", "19200", "--lock-dir",
                 locks.path(), "--flow-control"});
  ASSERT_NE(first.LineWith("Line on " + slave), "") << first.Output();
  termios2 mode{};
  ASSERT_EQ(::ioctl(master, TCGETS2, &mode), 0);
  EXPECT_EQ(mode.c_ospeed, 19200u);
  EXPECT_NE(mode.c_cflag & CRTSCTS, 0u) << "the channel's flow control is RTS/CTS on the device";
  Example second({"--device", slave, "--seconds", "5", "--lock-dir", locks.path()});
  EXPECT_EQ(second.Wait(), 2);
  const std::string refusal = second.Output();
  EXPECT_NE(refusal.find("line_example: " + slave + " is in use by process "), std::string::npos)
      << refusal;
  EXPECT_NE(refusal.find("(example_line_ex)"), std::string::npos)
      << "the holder's name: " << refusal;
  first.Signal(SIGTERM);
  first.Wait();
  ::close(master);
}

// --pty hangs up by closing its pseudo-terminal, which ends the session of
// whatever is in front of it, and serves the next caller on a fresh one
// reached through the same link.
TEST(LineExampleDeviceTest, APseudoTerminalLineHangsUpAndTheLinkLeadsToTheNextOne) {
  if (::access(ExamplePath().c_str(), X_OK) != 0) GTEST_SKIP() << "not built: " << ExamplePath();
  TempDir dir;
  const std::string link = dir.path() + "/line";
  Example example({"--pty", "--pty-link", link, "--seconds", "30"});
  ASSERT_NE(example.LineWith("Caller's line: /dev/"), "") << example.Output();
  for (int caller = 0; caller < 2; ++caller) {
    const int fd = ::open(link.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << caller;
    termios2 raw{};  // raw, as a terminal program sets its line
    ASSERT_EQ(::ioctl(fd, TCGETS2, &raw), 0);
    raw.c_iflag &=
        ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    ASSERT_EQ(::ioctl(fd, TCSETS2, &raw), 0);
    std::string got;
    bool ended = false;
    for (const auto until = Clock::now() + std::chrono::seconds(10);
         !ended && got.find("Goodbye!") == std::string::npos && Clock::now() < until;) {
      if (got.find("to hang up.") != std::string::npos && got.find("bye") == got.rfind("bye")) {
        ASSERT_EQ(::write(fd, "bye\r", 4), 4);
      }
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      char chunk[512];
      const ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n <= 0) {
        ended = true;
      } else {
        got.append(chunk, static_cast<size_t>(n));
      }
    }
    EXPECT_NE(got.find("Goodbye!"), std::string::npos) << caller << ": " << got;
    // The session ends: the read gives the end (EIO) once the line has hung up.
    for (const auto until = Clock::now() + std::chrono::seconds(5);
         !ended && Clock::now() < until;) {
      char chunk[512];
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 20) > 0 && ::read(fd, chunk, sizeof chunk) <= 0) ended = true;
    }
    EXPECT_TRUE(ended) << caller << ": the pseudo-terminal was not closed";
    ::close(fd);
    EXPECT_NE(example.LineWith("Caller said bye."), "") << example.Output();
  }
  example.Signal(SIGTERM);
  EXPECT_EQ(example.Wait(), 0) << example.Output();
}

}  // namespace

}  // namespace tarn
