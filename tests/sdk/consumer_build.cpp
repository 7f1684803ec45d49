/*
 * Turns requests to build a calling program into shell command lines and runs them one at a time.
 * The paths, compiler and sanitizer flags come from macros set when the tests are compiled. Both
 * builders pass their commands through one helper that gathers the log, and leave the verdict in
 * the result they return instead of failing the test themselves.
 */
#include "tarn/tests/sdk/consumer_build.h"

#include <filesystem>

namespace {

// A calling program is built with the compiler of this build; against a sanitized build, with
// the same sanitizers, whose runtime the libraries' objects need.
const std::string kCompiler = TPURG_CXX;
const std::string kFlags = TPURG_CONSUMER_FLAGS;

// Logs the exit status only when it is not zero. The returned bool lets callers chain steps with
// &&.
bool Step(const std::string& line, const std::string& directory, BuildResult& result) {
  const ProgramRun run = Shell(line, directory);
  result.Log += "$ " + line + "\n" + run.Output;
  if (run.ExitStatus != 0) result.Log += "(exit status " + std::to_string(run.ExitStatus) + ")\n";
  return run.ExitStatus == 0;
}

}  // namespace

bool SanitizedBuild() {
  return !kFlags.empty();
}

std::string SdkPrefix() {
  return TARN_SDK_PREFIX;
}

std::string SdkLibDir(const std::string& prefix) {
  return prefix + "/" + TARN_LIBDIR;
}

std::string SdkDemoTreeMaker(const std::string& prefix) {
  return prefix + "/" + TARN_LIBEXECDIR + "/tarn/make_demo_bbs";
}

std::string SdkDocDir(const std::string& prefix) {
  return prefix + "/share/doc/libtarn-dev";
}

std::string SourcePath(const std::string& relative) {
  return std::string(TPURG_SOURCE_DIR) + "/" + relative;
}

// A single quote cannot be escaped inside single quotes, so each one closes the string, adds \'
// and reopens it: it's becomes 'it'\''s'. Empty text gives '', still one argument.
std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

ProgramRun Shell(const std::string& line, const std::string& directory) {
  ProgramOptions options;
  options.Directory = directory;
  return RunProgram("/bin/sh", {"-c", line}, options);
}

BuildResult BuildCMakeProject(const std::string& source, const std::string& binary,
                              const std::vector<std::string>& definitions, bool sanitizer_flags) {
  BuildResult result;
  std::string configure = Quoted(TPURG_CMAKE) + " -S " + Quoted(source) + " -B " + Quoted(binary) +
                          " -G 'Unix Makefiles' -DCMAKE_CXX_COMPILER=" + Quoted(kCompiler);
  if (!kFlags.empty() && sanitizer_flags) {
    configure +=
        " -DCMAKE_CXX_FLAGS=" + Quoted(kFlags) + " -DCMAKE_EXE_LINKER_FLAGS=" + Quoted(kFlags);
  }
  for (const std::string& d : definitions) configure += " " + Quoted(d);
  // A failed configure skips the build, so the log then ends with the configure's output.
  result.Ok = Step(configure, "", result) &&
              Step(Quoted(TPURG_CMAKE) + " --build " + Quoted(binary) + " -j 4", "", result);
  return result;
}

// The export makes the search path reach both pkg-config calls. The --exists check comes first
// because a failure inside $(...) would not stop the compiler from running.
BuildResult BuildWithPkgConfig(const std::string& source, const std::string& output,
                               const std::string& module, const std::string& pc_directory,
                               bool sanitizer_flags) {
  BuildResult result;
  const std::string flags = sanitizer_flags ? kFlags : "";
  // The line a programmer types, with the search path narrowed to the copy under test.
  result.Ok = Step("export PKG_CONFIG_LIBDIR=" + Quoted(pc_directory) + " PKG_CONFIG_PATH=; " +
                       "pkg-config --print-errors --exists " + module + " && " + Quoted(kCompiler) +
                       " -std=c++20 " + flags + " -o " + Quoted(output) + " " + Quoted(source) +
                       " $(pkg-config --cflags --libs " + module + ")",
                   "", result);
  return result;
}
