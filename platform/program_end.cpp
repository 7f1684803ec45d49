// Ending the program, and the interruptions that ask for an end.
//
// Every end goes through EndProgram so what the layers registered is done
// (the files closed, their buffers written) and the sysop's terminal is left
// as it was found, whatever the reason for the end.
//
// Ctrl-C, SIGTERM and SIGHUP only raise a flag: stopping in the middle of
// rewriting a record could leave the BBS's files half changed, so the program
// looks at the flag where stopping is safe. A file that grows past the size
// limit, or a closed pipe, should show up as a failed write the file layer
// reports, not as a silent death by signal, so SIGXFSZ and SIGPIPE are
// ignored.
#include "tarn/platform/program_end.h"

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tarn/platform/console.h"
#include "tarn/platform/file_error_kinds.h"
#include "tarn/platform/host_calls.h"
#include "tarn/platform/keyboard.h"

namespace tarn {

namespace platform {

namespace {

std::string program_name = "tpurg";
volatile sig_atomic_t interrupt_requested = 0;

volatile sig_atomic_t redraw_requested = 0;

// The handlers are C functions, as sigaction wants them. C names are global even in an
// unnamed namespace: static keeps them out of a calling program's way.
extern "C" {

static void NoteInterrupt(int) {
  interrupt_requested = 1;
}

static void NoteContinue(int) {
  const int saved_errno = errno;
  ResumeKeyboardAfterStop();
  redraw_requested = 1;
  errno = saved_errno;
}

}  // extern "C"

// Our handler for `signal`; calls it interrupted are made again.
void Catch(int signal, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  Host.sigaction(signal, &action, nullptr);
}

void CatchStop();

// Leaves the terminal to the shell, then stops for real with the default
// action; execution goes on here after the continue.
extern "C" {

static void StopWithTerminalRestored(int) {
  const int saved_errno = errno;
  SuspendConsoleForStop();
  SuspendKeyboardForStop();
  Catch(SIGTSTP, SIG_DFL);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  Host.sigprocmask(SIG_UNBLOCK, &stop, nullptr);
  Host.raise(SIGTSTP);
  CatchStop();
  errno = saved_errno;
}

}  // extern "C"

void CatchStop() {
  Catch(SIGTSTP, StopWithTerminalRestored);
}

}  // namespace

void SetProgramName(const std::string& name) {
  program_name = name;
}

const std::string& ProgramName() {
  return program_name;
}

namespace {

// Output that never reached standard output is a failed run for whoever
// reads it, as with the standard tools: said on standard error, and the
// status is not 0.
int ReportLostOutput(int status) {
  const int error = ConsoleOutputError();
  if (error == 0) return status;
  const FileError kind = error == ENOSPC || error == EDQUOT ? FileError::kDiskFull
                         : error == EFBIG                   ? FileError::kFileTooLarge
                                                            : FileError::kDeviceError;
  const std::string line = program_name + ": " + FileErrorText(kind) + ": standard output (" +
                           std::strerror(error) + ")\n";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
  return status == kExitNormal ? kExitFileError : status;
}

}  // namespace

namespace {

std::vector<EndStep> end_steps;
size_t next_end_step = 0;  // the step an end that comes now goes on from

}  // namespace

void AtProgramEnd(EndStep step) {
  if (std::find(end_steps.begin(), end_steps.end(), step) == end_steps.end()) {
    end_steps.push_back(step);
  }
}

void EndProgram(int status) {
  while (next_end_step < end_steps.size()) {
    end_steps[next_end_step]();
    ++next_end_step;
  }
  RestoreConsole();
  RestoreKeyboard();
  std::exit(ReportLostOutput(status));
}

void EndWithFatalMessage(const std::string& line) {
  ConsoleWriteLine(line);
  EndProgram(kExitFatal);
}

void InstallInterruptHandlers() {
  for (const int stop : {SIGINT, SIGTERM, SIGHUP}) Catch(stop, NoteInterrupt);
  Catch(SIGXFSZ, SIG_IGN);
  Catch(SIGPIPE, SIG_IGN);
  // A shell without job control starts us with the stop ignored: left so.
  struct sigaction current {};
  if (Host.sigaction(SIGTSTP, nullptr, &current) == 0 && current.sa_handler != SIG_IGN) {
    CatchStop();
  }
  Catch(SIGCONT, NoteContinue);
}

void RedrawIfContinued() {
  if (redraw_requested == 0) return;
  redraw_requested = 0;
  RedrawConsole();
}

bool InterruptRequested() {
  return interrupt_requested != 0;
}

}  // namespace platform

}  // namespace tarn
