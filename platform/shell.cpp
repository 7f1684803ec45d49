// The command interpreter: one command line through /bin/sh, waited for.
//
// The console's collected output goes out first so the command's own output
// follows it on the screen, and the keyboard is given back to its normal
// mode while the command runs, in case the command reads from it; the next
// key poll takes it again.
#include "platform/shell.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/console.h"
#include "platform/keyboard.h"

namespace platform {

namespace {

constexpr int kStatusNotRun = 127;  // what the shell itself gives for a command it cannot run

}  // namespace

int RunShellCommand(const std::string& command_line) {
  FlushConsole();
  RestoreKeyboard();
  const pid_t pid = ::fork();
  if (pid < 0) return kStatusNotRun;
  if (pid == 0) {
    // The child gets the signal dispositions a shell expects, not ours.
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGHUP, SIG_DFL);
    ::signal(SIGPIPE, SIG_DFL);
    ::signal(SIGXFSZ, SIG_DFL);
    ::execl("/bin/sh", "sh", "-c", command_line.c_str(), static_cast<char*>(nullptr));
    ::_exit(kStatusNotRun);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return kStatusNotRun;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return kStatusNotRun;
}

}  // namespace platform
