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
  FILE* Output = nullptr;
  int Caller = -1;
  ~LineExampleRun() {
    if (Caller >= 0) ::close(Caller);
    if (Output != nullptr) ::pclose(Output);
  }
};

}  // namespace

void ExpectNoEmulatedPc(const std::string& binary) {
  const ProgramRun symbols = Shell("nm -C " + Quoted(binary));
  ASSERT_EQ(symbols.ExitStatus, 0) << symbols.Output;
  ASSERT_NE(symbols.Output.find("WriteFidoMessage"), std::string::npos) << "no symbols to look at";
  const size_t pc = symbols.Output.find("::pc::");
  EXPECT_EQ(pc, std::string::npos) << symbols.Output.substr(pc == std::string::npos ? 0 : pc, 200);
}

void ExpectLineExampleGreetsACaller(const std::string& binary) {
  ASSERT_EQ(::access(binary.c_str(), X_OK), 0) << binary << " was not built";
  TempDir dir;
  LineExampleRun example;
  // One caller on a pseudo-terminal of its own, for at most 20 seconds.
  example.Output = ::popen(("cd " + Quoted(dir.path()) + " && exec " + Quoted(binary) +
                            " --pty --once --seconds 20 2>&1")
                               .c_str(),
                           "r");
  ASSERT_NE(example.Output, nullptr);
  char line[256] = {0};
  ASSERT_NE(std::fgets(line, sizeof line, example.Output), nullptr);
  std::string first = line;
  const size_t at = first.find("/dev/");
  ASSERT_NE(at, std::string::npos) << first;
  std::string pty = first.substr(at);
  while (!pty.empty() && (pty.back() == '\n' || pty.back() == '\r')) pty.pop_back();

  // Opening the line raises the carrier; the pseudo-terminal is raw already.
  example.Caller = ::open(pty.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(example.Caller, 0) << pty;
  std::string received;
  ASSERT_TRUE(ReadUntil(example.Caller, "Press a key", received)) << received;
  EXPECT_NE(WithoutSequences(received).find("Welcome to the emulated BBS!"), std::string::npos)
      << received;
  EXPECT_NE(received.find("\x1b["), std::string::npos) << "the greeting comes in colour";
  ASSERT_EQ(::write(example.Caller, "bye\r", 4), 4);
  EXPECT_TRUE(ReadUntil(example.Caller, "Goodbye!", received)) << received;
  ::close(example.Caller);
  example.Caller = -1;

  std::string rest;
  while (std::fgets(line, sizeof line, example.Output) != nullptr) rest += line;
  const int status = ::pclose(example.Output);
  example.Output = nullptr;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << rest;
  EXPECT_NE(rest.find("Caller said bye."), std::string::npos) << rest;
}
