// Runs the real tpurg binary on a generated tree, as a child process of the
// benchmark, and measures it: wall time, processor time, peak memory.
#ifndef TARN_BENCH_PURGE_BENCH_RUN_H_
#define TARN_BENCH_PURGE_BENCH_RUN_H_

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tarn/bench/purge_bench_tree.h"

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

struct PurgeRun {
  bool Started = false;
  bool TimedOut = false;
  int ExitStatus = -1;  // -1: ended by a signal
  int Signal = 0;
  double WallSeconds = 0;
  double UserSeconds = 0;    // processor time in the program itself
  double SystemSeconds = 0;  // and in the kernel on its behalf
  double PeakRssMegabytes = 0;
  // Sampled from /proc every few milliseconds: the peak of the anonymous
  // memory, and whether the program ever mapped one of the two data files.
  double PeakAnonymousMegabytes = 0;
  bool MapsDataFile = false;
  // From /proc/<pid>/io at its end: the bytes it sent towards the disk
  // (page-cache pages it dirtied, counted when dirtied), and its read-like
  // and write-like calls. -1: not read (a traced run, or no counts).
  int64_t WriteBytes = -1;
  int64_t ReadCalls = -1;
  int64_t WriteCalls = -1;
  // What the disk under the tree wrote from the start to the end of the run:
  // the blocks that reached it, the purge's and any other writer's. -1:
  // not counted (no block device found).
  int64_t DiskWriteBytes = -1;
  std::string OutputFile;
  std::string Error;
};

// The small process that starts every purge. A child's peak memory
// (ru_maxrss) counts the memory it had before its exec, the forked copy of
// its parent; forked from the bench, which holds the changes of large files,
// the purge would be charged with them. The spawner is forked before the
// bench grows and stays small, so the peak is the program's own.
struct Spawner {
  int Pid = -1;
  int Requests = -1;  // the bench writes its requests here
  int Answers = -1;   // and reads the runs from here
};

bool StartSpawner(Spawner* spawner, std::string* error);
void StopSpawner(Spawner* spawner);

// Runs `tpurg` in the tree's main directory in batch mode with its output to
// a file, with `switches` after the usual ones (such as "/BACKUP"), behind
// `prefix` (a tracer) when one is given; a run longer than `timeout_seconds`
// is killed. Through the spawner when it runs.
PurgeRun RunPurge(const Spawner& spawner, const std::string& tpurg, double timeout_seconds,
                  const Tree& tree, const std::vector<std::string>& switches,
                  const std::vector<std::string>& prefix = {});

// The stat file of the block device that holds `path`
// ("/sys/dev/block/MAJOR:MINOR/stat"), or "" when there is none.
std::string DiskStatFile(const std::string& path);

// The bytes that device has written since it started (its sectors written),
// or -1 when `stat_file` is "" or unreadable.
int64_t DiskWrittenBytes(const std::string& stat_file);

// The program's full path on $PATH, or "".
std::string FindOnPath(const std::string& program);

// A summary of `strace -c`: the total (-1 when there is none) and each
// call's count, the most frequent first.
struct SystemCalls {
  int64_t Total = -1;
  std::vector<std::pair<std::string, int64_t>> ByName;
};

SystemCalls ReadStraceSummary(const std::string& summary_file);

#endif  // TARN_BENCH_PURGE_BENCH_RUN_H_
