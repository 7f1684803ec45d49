// The command interpreter: runs one command line through /bin/sh and waits.
#ifndef TARN_PLATFORM_SHELL_H_
#define TARN_PLATFORM_SHELL_H_

#include <string>

namespace tarn {

namespace platform {

// Runs `command_line` with /bin/sh -c in the current directory, its output
// going to the console's stream, and waits for it. Returns its exit status.
int RunShellCommand(const std::string& command_line);

}  // namespace platform

}  // namespace tarn

#endif  // TARN_PLATFORM_SHELL_H_
