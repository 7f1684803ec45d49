// Building calling programs out of the tree, as their programmers would: a CMake project
// configured and built against an installed copy of the libraries (or the source tree), or a
// single compiler line with the flags pkg-config gives.
#ifndef TARN_TESTS_SDK_CONSUMER_BUILD_H_
#define TARN_TESTS_SDK_CONSUMER_BUILD_H_

#include <string>
#include <vector>

#include "tarn/tests/support/run_program.h"

// The copy of the build tree that the sdk.install test installed for these tests, and its
// library directory (lib/<multiarch> on Debian).
std::string SdkPrefix();
std::string SdkLibDir(const std::string& prefix);
// The demo tree maker of an installed copy (a helper program, in libexec/tarn/), and the folder
// of the SDK's documentation and examples.
std::string SdkDemoTreeMaker(const std::string& prefix);
std::string SdkDocDir(const std::string& prefix);
std::string SourcePath(const std::string& relative);  // in the source tree

struct BuildResult {
  bool Ok = false;
  std::string Log;  // every command and its output, for a failure message
};

// Whether this build tree has the sanitizers on (and its installed copy with them).
bool SanitizedBuild();

// Configures the CMake project in `source` into `binary` with the extra `definitions`
// ("-DNAME=value") and builds it. Against a sanitized build the compiler and linker flags of the
// sanitizers are given too, unless `sanitizer_flags` is false: the project then has to bring them
// itself.
BuildResult BuildCMakeProject(const std::string& source, const std::string& binary,
                              const std::vector<std::string>& definitions,
                              bool sanitizer_flags = true);
// Compiles and links `source` into `output` with `pkg-config --cflags --libs <module>`, the
// pkg-config files taken from `pc_directory` alone. Against a sanitized build the sanitizers'
// flags are given too, unless `sanitizer_flags` is false: the modules then have to bring them.
BuildResult BuildWithPkgConfig(const std::string& source, const std::string& output,
                               const std::string& module, const std::string& pc_directory,
                               bool sanitizer_flags = true);

// Runs a command line through /bin/sh; standard output and error together.
ProgramRun Shell(const std::string& line, const std::string& directory = "");
std::string Quoted(const std::string& text);

#endif  // TARN_TESTS_SDK_CONSUMER_BUILD_H_
