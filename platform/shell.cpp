// The command interpreter: one command line through /bin/sh, waited for.
//
// The console's collected output goes out first so the command's own output
// follows it on the screen, and the keyboard is given back to its normal
// mode while the command runs, in case the command reads from it; the next
// key poll takes it again.
#include "tarn/platform/shell.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "tarn/platform/console.h"
#include "tarn/platform/host_calls.h"
#include "tarn/platform/keyboard.h"

namespace tarn {

namespace platform {

namespace {

constexpr int kStatusNotRun = 127;  // what the shell itself gives for a command it cannot run

}  // namespace

int RunShellCommand(const std::string& command_line) {
  FlushConsole();
  RestoreKeyboard();
  const pid_t pid = Host.fork();
  if (pid < 0) return kStatusNotRun;
  if (pid == 0) {
    // The child gets the signal dispositions a shell expects, not ours.
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ}) {
      Host.sigaction(signal, &standard, nullptr);
    }
    char shell[] = "sh";
    char option[] = "-c";
    char* const argv[] = {shell, option, const_cast<char*>(command_line.c_str()), nullptr};
    Host.execv("/bin/sh", argv);
    ::_exit(kStatusNotRun);
  }
  int status = 0;
  if (Retried([&] { return Host.waitpid(pid, &status, 0); }) < 0) return kStatusNotRun;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return kStatusNotRun;
}

}  // namespace platform

}  // namespace tarn
