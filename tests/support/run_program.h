// Runs a program to its end, as a test's way of using the real binary.
#ifndef TARN_TESTS_SUPPORT_RUN_PROGRAM_H_
#define TARN_TESTS_SUPPORT_RUN_PROGRAM_H_

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

struct ProgramRun {
  int ExitStatus = -1;  // the exit code, or -1 when the program died of a signal
  int Signal = 0;
  std::string Output;  // standard output and standard error, interleaved
};

struct ProgramOptions {
  std::string Directory;         // working directory ("" = unchanged)
  std::vector<std::string> Env;  // extra NAME=VALUE entries
  std::string Input;             // bytes fed to standard input, then end of input
  bool SeparateStderr = false;   // if set, stderr goes to `error_output`
};

ProgramRun RunProgram(const std::string& path, const std::vector<std::string>& args,
                      const ProgramOptions& options, std::string* error_output = nullptr);

// A program started and left running, for a test that acts while it runs:
// its standard input a pipe the test writes to, its standard output and
// error one pipe the test reads (each -1 once closed).
struct StartedProgram {
  pid_t Pid = -1;
  int Input = -1;
  int Output = -1;
};

// Starts `path` in `directory` with the fixed test clock and a plain console
// (TERM=dumb). `in_child` runs in the child right before the exec, its
// streams and directory set: a test puts a limit or another standard input
// in place there.
StartedProgram StartProgram(const std::string& path, const std::vector<std::string>& args,
                            const std::string& directory,
                            const std::function<void()>& in_child = {});
// Closes its input, reads its output to the end and waits for it.
ProgramRun FinishProgram(StartedProgram& program);

// The tpurg binary under test: $TPURG_BIN (a relative one counts from the
// directory the test program started in), else the build tree's.
std::string TpurgBinary();

#endif  // TARN_TESTS_SUPPORT_RUN_PROGRAM_H_
