// A real terminal for tests: a tmux server on a private socket with one
// window running a command line, whose screen the test reads back.
//
// The server is started detached with its own socket name (-L), no
// configuration file and a window of the given size; it is killed when the
// session object goes. When tmux is not installed, TmuxPath() is "" and tests
// skip.
#ifndef TARN_TESTS_SUPPORT_TMUX_SESSION_H_
#define TARN_TESTS_SUPPORT_TMUX_SESSION_H_

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

// The tmux program found on PATH, or "".
std::string TmuxPath();

// The small program that draws known screens for the terminal tests
// ($TPURG_CONSOLE_PROBE, else the build tree's console_probe).
inline std::string ConsoleProbePath() {
  if (const char* path = std::getenv("TPURG_CONSOLE_PROBE")) return path;
#ifdef TPURG_BINARY_DIR
  return std::string(TPURG_BINARY_DIR) + "/console_probe";
#else
  return "console_probe";
#endif
}

class TmuxSession {
 public:
  // Runs `command_line` with /bin/sh -c in a width x height window.
  explicit TmuxSession(const std::string& command_line, int width = 80, int height = 25);
  ~TmuxSession();
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  // False when the server could not be started; `error()` says why.
  bool started() const { return Started; }
  const std::string& error() const { return Error; }

  // Keys by tmux's names ("Up", "Enter", "C-c"), one name per element.
  void SendKeys(const std::vector<std::string>& key_names);
  // Text typed as it stands.
  void SendText(const std::string& text);

  // The visible screen, one string per row (row 1 first), trailing blanks
  // removed, always `height` rows.
  std::vector<std::string> Rows() const;
  // The same with tmux's attribute escapes (capture-pane -e).
  std::vector<std::string> RowsWithAttributes() const;
  std::string Screen() const;  // the rows joined with "\n"

  // Reads the screen until `done` holds or `timeout_ms` passes; returns
  // whether it held.
  bool WaitUntil(const std::function<bool(const std::vector<std::string>&)>& done,
                 int timeout_ms = 10000) const;
  bool WaitForText(const std::string& text, int timeout_ms = 10000) const;

 private:
  std::string Tmux(const std::vector<std::string>& args, int* status = nullptr) const;
  std::vector<std::string> Capture(bool attributes) const;

  std::string TmuxProgram;
  std::string Socket;
  int Height;
  bool Started = false;
  std::string Error;
};

#endif  // TARN_TESTS_SUPPORT_TMUX_SESSION_H_
