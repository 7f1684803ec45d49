// Ending the program: the one place that closes the files, restores the
// terminal and exits.
#ifndef TPURG_PLATFORM_PROGRAM_END_H_
#define TPURG_PLATFORM_PROGRAM_END_H_

#include <string>

namespace platform {

constexpr int kExitNormal = 0;
constexpr int kExitFatal = 1;      // after a "Fatal Error" message, or an interruption
constexpr int kExitFileError = 2;  // after a file error

// The name file error lines begin with ("tpurg").
void SetProgramName(const std::string& name);
const std::string& ProgramName();

// Closes every open file, restores the terminal and keyboard, and exits.
[[noreturn]] void EndProgram(int status);

// Prints `line` as one line on the screen, then EndProgram(kExitFatal).
[[noreturn]] void EndWithFatalMessage(const std::string& line);

// Ctrl-C, SIGTERM and SIGHUP only raise a flag; the program checks it at
// points where stopping is safe. Installed once by the program's entry.
void InstallInterruptHandlers();
bool InterruptRequested();

// Ctrl-Z (SIGTSTP) gives the terminal back as it was found and then really
// stops; the continue (fg, SIGCONT) takes the keyboard's mode again at once
// and asks for the screen to be drawn again, which this does. Called where
// the program waits or between two users.
void RedrawIfContinued();

}  // namespace platform

#endif  // TPURG_PLATFORM_PROGRAM_END_H_
