// Runs the real tpurg binary on a generated tree, as a child process of the
// benchmark, and measures it: wall time, processor time, peak memory.
#ifndef TPURG_BENCH_PURGE_BENCH_RUN_H_
#define TPURG_BENCH_PURGE_BENCH_RUN_H_

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "bench/purge_bench_tree.h"

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

struct PurgeRun {
  bool started = false;
  bool timed_out = false;
  int exit_status = -1;  // -1: ended by a signal
  int signal = 0;
  double wall_seconds = 0;
  double user_seconds = 0;    // processor time in the program itself
  double system_seconds = 0;  // and in the kernel on its behalf
  double peak_rss_megabytes = 0;
  // Sampled from /proc every few milliseconds: the peak of the anonymous
  // memory, and whether the program ever mapped one of the two data files.
  double peak_anonymous_megabytes = 0;
  bool maps_data_file = false;
  std::string output_file;
  std::string error;
};

// Runs `tpurg` in the tree's main directory in batch mode with its output to
// a file, behind `prefix` (a tracer) when one is given; a run longer than
// `timeout_seconds` is killed.
PurgeRun RunPurge(const std::string& tpurg, double timeout_seconds, const Tree& tree,
                  const std::vector<std::string>& prefix = {});

// The program's full path on $PATH, or "".
std::string FindOnPath(const std::string& program);

// The calls of the "total" line of `strace -c`; -1 when there is none.
int64_t TotalCalls(const std::string& summary_file);

#endif  // TPURG_BENCH_PURGE_BENCH_RUN_H_
