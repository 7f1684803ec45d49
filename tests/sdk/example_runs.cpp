#include "tarn/tests/sdk/example_runs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "tarn/tests/sdk/consumer_build.h"
#include "tarn/tests/support/bbs_fixture.h"

namespace {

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
