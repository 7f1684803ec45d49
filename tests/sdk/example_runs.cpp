#include "tests/sdk/example_runs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "tests/sdk/consumer_build.h"
#include "tests/support/bbs_fixture.h"

namespace {

BbsTree FidoTree() {
  BbsTree tree;
  tree.system_name = "Example BBS";
  tree.networks = {
      {2, "LocalNet", ""},
      {4, "FidoNet",
       "systemid=1:100/200\r\nnetdir=C:\\TARN\\NET\\FIDO\\\r\narchive=zip\r\nunarchive=ARJ\r\n"
       "frontend=FrontDoor 2.0\r\n"},
  };
  return tree;
}

// What a terminal shows of `bytes`: the ANSI sequences (ESC [ ... final letter) taken out.
std::string WithoutSequences(const std::string& bytes) {
  std::string text;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\x1b' && i + 1 < bytes.size() && bytes[i + 1] == '[') {
      i += 2;
      while (i < bytes.size() && !std::isalpha(static_cast<unsigned char>(bytes[i]))) ++i;
      continue;
    }
    text += bytes[i];
  }
  return text;
}

// Reads what the line sends into `received` until its text shows `wanted`; gives up after
// about `tenths` tenths of a second without it.
bool ReadUntil(int fd, const std::string& wanted, std::string& received, int tenths = 200) {
  for (int i = 0; i < tenths; ++i) {
    if (WithoutSequences(received).find(wanted) != std::string::npos) return true;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) > 0 && (p.revents & POLLIN)) {
      char buffer[256];
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n > 0) received.append(buffer, static_cast<size_t>(n));
    }
  }
  return WithoutSequences(received).find(wanted) != std::string::npos;
}

// The running line example: its output pipe, and the caller's end of its line once opened.
struct LineExampleRun {
  FILE* output = nullptr;
  int caller = -1;
  ~LineExampleRun() {
    if (caller >= 0) ::close(caller);
    if (output != nullptr) ::pclose(output);
  }
};

}  // namespace

void ExpectFidoExampleWorks(const std::string& binary) {
  ASSERT_EQ(::access(binary.c_str(), X_OK), 0) << binary << " was not built";
  BbsFixture bbs(FidoTree());
  WriteWholeFile(bbs.data + "/net.1", "systemid=9:9/9\r\n");
  std::filesystem::create_directories(bbs.main + "/Net/Fido");

  ProgramOptions options;
  options.directory = bbs.main;
  options.env = {std::string("TPURG_TEST_NOW=") + kTestNow, "TERM=dumb"};
  const ProgramRun run = RunProgram(binary, {"NETWORKID=2"}, options);
  ASSERT_EQ(run.exit_status, 0) << run.output;
  EXPECT_NE(run.output.find("Wrote C:\\TARN\\NET\\FIDO\\1.MSG"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("To 2:300/400, route entry 0, own alias N"), std::string::npos)
      << run.output;

  const std::string stored = ReadWholeFile(bbs.main + "/Net/Fido/1.msg");
  ASSERT_GT(stored.size(), 190u);
  EXPECT_EQ(stored.substr(0, 6), std::string("Sysop\0", 6));
  EXPECT_EQ(stored.substr(36, 13), std::string("Remote Sysop\0", 13));
  EXPECT_EQ(stored.substr(144, 20), std::string("22 Dec 26  12:00:00\0", 20));
  EXPECT_NE(stored.find("\x01INTL 2:300/400 1:100/200\r"), std::string::npos);
  EXPECT_NE(stored.find(" * Origin: Example BBS (1:100/200)\r"), std::string::npos);

  const std::string packet = ReadWholeFile(bbs.main + "/example.pkt");
  ASSERT_GT(packet.size(), 58u + 34u);
  EXPECT_EQ(packet.substr(58 + 34, 23), std::string("Remote Sysop\0Sysop\0Gree", 23));
  EXPECT_EQ(packet.substr(packet.size() - 3), std::string(3, '\0'));

  const std::string imported = ReadWholeFile(bbs.main + "/imported.dat");
  ASSERT_GT(imported.size(), 582u);
  EXPECT_EQ(imported.substr(582, 41), "Hello from the example.\r\nA second line.\r\n");
  EXPECT_TRUE(bbs.TraceLogs().empty()) << "the trace log goes at a normal end";
  for (const auto& entry : std::filesystem::directory_iterator(bbs.main)) {
    EXPECT_NE(entry.path().extension(), ".LOG") << entry.path();
  }
}

void ExpectNoEmulatedPc(const std::string& binary) {
  const ProgramRun symbols = Shell("nm -C " + Quoted(binary));
  ASSERT_EQ(symbols.exit_status, 0) << symbols.output;
  ASSERT_NE(symbols.output.find("WriteFidoMessage"), std::string::npos) << "no symbols to look at";
  const size_t pc = symbols.output.find("::pc::");
  EXPECT_EQ(pc, std::string::npos) << symbols.output.substr(pc == std::string::npos ? 0 : pc, 200);
}

void ExpectLineExampleGreetsACaller(const std::string& binary) {
  ASSERT_EQ(::access(binary.c_str(), X_OK), 0) << binary << " was not built";
  TempDir dir;
  LineExampleRun example;
  // One caller on a pseudo-terminal of its own, for at most 20 seconds.
  example.output = ::popen(("cd " + Quoted(dir.path()) + " && exec " + Quoted(binary) +
                            " --pty --once --seconds 20 2>&1")
                               .c_str(),
                           "r");
  ASSERT_NE(example.output, nullptr);
  char line[256] = {0};
  ASSERT_NE(std::fgets(line, sizeof line, example.output), nullptr);
  std::string first = line;
  const size_t at = first.find("/dev/");
  ASSERT_NE(at, std::string::npos) << first;
  std::string pty = first.substr(at);
  while (!pty.empty() && (pty.back() == '\n' || pty.back() == '\r')) pty.pop_back();

  // Opening the line raises the carrier; the pseudo-terminal is raw already.
  example.caller = ::open(pty.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(example.caller, 0) << pty;
  std::string received;
  ASSERT_TRUE(ReadUntil(example.caller, "Press a key", received)) << received;
  EXPECT_NE(WithoutSequences(received).find("Welcome to the emulated BBS!"), std::string::npos)
      << received;
  EXPECT_NE(received.find("\x1b["), std::string::npos) << "the greeting comes in colour";
  ASSERT_EQ(::write(example.caller, "bye\r", 4), 4);
  EXPECT_TRUE(ReadUntil(example.caller, "Goodbye!", received)) << received;
  ::close(example.caller);
  example.caller = -1;

  std::string rest;
  while (std::fgets(line, sizeof line, example.output) != nullptr) rest += line;
  const int status = ::pclose(example.output);
  example.output = nullptr;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << rest;
  EXPECT_NE(rest.find("Caller said bye."), std::string::npos) << rest;
}
