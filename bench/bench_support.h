// What both benchmarks need around their runs: a scratch directory, whole
// files read back, and their "--name=value" flags taken apart.
#ifndef TARN_BENCH_BENCH_SUPPORT_H_
#define TARN_BENCH_BENCH_SUPPORT_H_

#include <stdlib.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

// A fresh directory "<prefix>-XXXXXX" under `parent_dir`, or under $TMPDIR
// (else the system's temporary directory) when it is empty. "" when it
// cannot be made, with `error` saying where and why.
inline std::string MakeScratchDirectory(const std::string& parent_dir, const std::string& prefix,
                                        std::string* error) {
  const std::string parent =
      !parent_dir.empty()
          ? parent_dir
          : (std::getenv("TMPDIR") ? std::getenv("TMPDIR")
                                   : std::filesystem::temp_directory_path().string());
  std::string pattern = parent + "/" + prefix + "-XXXXXX";
  if (!mkdtemp(pattern.data())) {
    *error = "cannot make a directory under " + parent + ": " + std::strerror(errno);
    return "";
  }
  return pattern;
}

// The file's bytes; "" when it cannot be read.
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// "--users=100" as "--users" and "100"; a flag without "=" has the value "".
struct Flag {
  std::string Name;
  std::string Value;
};

inline Flag SplitFlag(const std::string& arg) {
  const size_t eq = arg.find('=');
  return Flag{arg.substr(0, eq), eq == std::string::npos ? "" : arg.substr(eq + 1)};
}

#endif  // TARN_BENCH_BENCH_SUPPORT_H_
