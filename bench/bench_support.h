// What both benchmarks need around their runs: whole files read back, and
// their "--name=value" flags taken apart.
#ifndef TPURG_BENCH_BENCH_SUPPORT_H_
#define TPURG_BENCH_BENCH_SUPPORT_H_

#include <fstream>
#include <sstream>
#include <string>

// The file's bytes; "" when it cannot be read.
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// "--users=100" as "--users" and "100"; a flag without "=" has the value "".
struct Flag {
  std::string name;
  std::string value;
};

inline Flag SplitFlag(const std::string& arg) {
  const size_t eq = arg.find('=');
  return Flag{arg.substr(0, eq), eq == std::string::npos ? "" : arg.substr(eq + 1)};
}

#endif  // TPURG_BENCH_BENCH_SUPPORT_H_
