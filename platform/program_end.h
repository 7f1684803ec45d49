// Ending the program: the one place that runs what must be done at the end
// (closing the files, for one), restores the terminal and exits.
#ifndef TARN_PLATFORM_PROGRAM_END_H_
#define TARN_PLATFORM_PROGRAM_END_H_

#include <string>

namespace tarn {

namespace platform {

constexpr int kExitNormal = 0;
constexpr int kExitFatal = 1;      // after a "Fatal Error" message, or an interruption
constexpr int kExitFileError = 2;  // after a file error

// The name file error lines begin with ("tpurg").
void SetProgramName(const std::string& name);
const std::string& ProgramName();

// Something every end of the program must do before the terminal is given
// back, such as closing the files; a layer registers its step when it first
// has something to leave in order. The steps run in the order they were
// registered, each once however often it was registered. An end that comes
// while a step runs (a file that cannot be closed ends the run with a file
// error) goes on from that step, so a step marks what it has done before it
// does anything that can fail.
using EndStep = void (*)();
void AtProgramEnd(EndStep step);

// Runs the end steps, restores the terminal and keyboard, and exits.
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

}  // namespace tarn

#endif  // TARN_PLATFORM_PROGRAM_END_H_
