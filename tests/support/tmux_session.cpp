/*
 * Drives a tmux server by running the tmux client once for each action and waiting for it to end.
 * The constructor finds the program, picks a socket name and starts a detached session called "t";
 * later calls reach the same server through that socket. Screen reads go through Capture, which
 * asks tmux for the pane's text and cuts it into a fixed number of rows. The waiting methods poll
 * those rows until a condition holds or time runs out.
 */
#include "tarn/tests/support/tmux_session.h"

#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <sstream>

#include "tarn/tests/support/run_program.h"

namespace {

// Keeps the socket names of several sessions in one process apart: process 1234 uses
// tpurg-test-1234-0, then tpurg-test-1234-1.
std::atomic<int> session_counter{0};

std::vector<std::string> SplitRows(const std::string& text, int height) {
  std::vector<std::string> rows;
  std::istringstream in(text);
  std::string row;
  while (static_cast<int>(rows.size()) < height && std::getline(in, row)) {
    while (!row.empty() && row.back() == ' ') row.pop_back();
    rows.push_back(row);
  }
  // Short output is filled up with empty rows, so callers may index any row below height: 3 lines
  // at height 25 give 22 empty rows.
  rows.resize(static_cast<size_t>(height));
  return rows;
}

void Pause(int milliseconds) {
  // The whole time goes into the nanosecond field, which must stay below one second, so
  // milliseconds must be under 1000.
  timespec t{0, milliseconds * 1000000L};
  nanosleep(&t, nullptr);
}

}  // namespace

std::string TmuxPath() {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  std::istringstream in(dirs);
  std::string dir;
  while (std::getline(in, dir, ':')) {
    if (dir.empty()) continue;
    const std::string candidate = dir + "/tmux";
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

TmuxSession::TmuxSession(const std::string& command_line, int width, int height)
    : TmuxProgram(TmuxPath()), Height(height) {
  if (TmuxProgram.empty()) {
    Error = "tmux is not installed";
    return;
  }
  // Set only once tmux has been found. The destructor takes a non-empty name as its sign to send
  // kill-server, even when the session did not start.
  Socket = "tpurg-test-" + std::to_string(getpid()) + "-" + std::to_string(session_counter++);
  int status = 0;
  const std::string out = Tmux({"new-session", "-d", "-s", "t", "-x", std::to_string(width), "-y",
                                std::to_string(height), "/bin/sh", "-c", command_line},
                               &status);
  if (status != 0) {
    Error = "tmux did not start: " + out;
    return;
  }
  // The status line would take up a row of the terminal and show text that is not the program's.
  Tmux({"set-option", "-g", "status", "off"});
  Started = true;
}

TmuxSession::~TmuxSession() {
  if (!Socket.empty()) Tmux({"kill-server"});
}

std::string TmuxSession::Tmux(const std::vector<std::string>& args, int* status) const {
  // These options belong to tmux itself and must come before the command name that args begins
  // with.
  std::vector<std::string> all = {"-u", "-f", "/dev/null", "-L", Socket};
  all.insert(all.end(), args.begin(), args.end());
  ProgramOptions options;
  options.Env = {"LANG=C.UTF-8", "LC_ALL=C.UTF-8", "TERM=xterm-256color"};
  const ProgramRun run = RunProgram(TmuxProgram, all, options);
  if (status) *status = run.ExitStatus;
  return run.Output;
}

void TmuxSession::SendKeys(const std::vector<std::string>& key_names) {
  for (const std::string& key : key_names) Tmux({"send-keys", "-t", "t", key});
}

void TmuxSession::SendText(const std::string& text) {
  // With -l tmux does not look up key names, so "Up" is typed as two letters.
  Tmux({"send-keys", "-t", "t", "-l", text});
}

std::vector<std::string> TmuxSession::Capture(bool attributes) const {
  std::vector<std::string> args = {"capture-pane", "-p", "-t", "t"};
  if (attributes) args.push_back("-e");
  return SplitRows(Tmux(args), Height);
}

std::vector<std::string> TmuxSession::Rows() const {
  return Capture(false);
}

std::vector<std::string> TmuxSession::RowsWithAttributes() const {
  return Capture(true);
}

std::string TmuxSession::Screen() const {
  std::string screen;
  for (const std::string& row : Rows()) screen += row + "\n";
  return screen;
}

bool TmuxSession::WaitUntil(const std::function<bool(const std::vector<std::string>&)>& done,
                            int timeout_ms) const {
  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    // The condition is tested before the clock, so the screen is read at least once even with a
    // timeout of 0.
    if (done(Rows())) return true;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The nanosecond part may be negative: from 5.9 s to 7.1 s it is 2000 - 800 = 1200 ms.
    const long elapsed =
        (now.tv_sec - start.tv_sec) * 1000L + (now.tv_nsec - start.tv_nsec) / 1000000L;
    if (elapsed > timeout_ms) return false;
    Pause(20);
  }
}

bool TmuxSession::WaitForText(const std::string& text, int timeout_ms) const {
  return WaitUntil(
      [&](const std::vector<std::string>& rows) {
        // The text must lie within one row; text that wraps at the window's edge is not found.
        for (const std::string& row : rows) {
          if (row.find(text) != std::string::npos) return true;
        }
        return false;
      },
      timeout_ms);
}
