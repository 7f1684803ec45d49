// The measuring protocol of one row: the purge and what it is measured
// against, interleaved pair by pair, each step on a fresh copy of the same
// generated tree and timed with its files warm in the page cache (read once
// just before), so each pair's ratio compares two runs under the same load.
#ifndef TARN_BENCH_PURGE_BENCH_PAIRS_H_
#define TARN_BENCH_PURGE_BENCH_PAIRS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "tarn/bench/purge_bench_check.h"
#include "tarn/bench/purge_bench_run.h"
#include "tarn/bench/purge_bench_tree.h"

struct BenchSettings {
  std::string Tpurg;
  double TimeoutSeconds = 600;
  std::string ScratchDir;  // where the trees go
  int Pairs = 5;
  std::string Strace;  // its path; "": the system calls are not counted
  bool Keep = false;
  Spawner PurgeSpawner;  // starts the purges
};

// What a row measures the purge against: the write floor where users are
// removed, one reading of both files where none qualify.
enum class Base { kFloor, kRead };

struct RowPlan {
  std::string Name;
  TreeShape Shape;
  Base Baseline = Base::kFloor;
  double RatioTarget = 0;  // the most purge/base (median) may be; 0: none
  bool MemoryTarget = false;
  std::vector<std::string> Switches;  // after the usual ones, such as "/BACKUP"
};

// One pair's figures. Seconds are -1 for a step not taken, bytes -1 when
// not counted.
struct PairFigures {
  PurgeRun Purge;
  double BaseSeconds = -1;
  int64_t BaseWriteBytes = -1;
  int64_t BaseDiskBytes = -1;
  double BoundSeconds = -1;
  int64_t BoundWriteBytes = -1;
  int64_t BoundDiskBytes = -1;
};

struct RowResult {
  RowPlan Plan;
  std::vector<PairFigures> Pairs;
  Check PurgeCheck;  // every pair's purge, its faults marked with the pair
  int64_t ChangedRecords = 0;
  SystemCalls Calls;  // of one more purge under strace
};

// Lays out the row's tree and measures it; progress goes to stderr. A fault
// that stops the row (no tree, a copy that fails, a purge that does not
// finish) is a fault of its check.
RowResult MeasureRow(const BenchSettings& settings, const RowPlan& plan);

#endif  // TARN_BENCH_PURGE_BENCH_PAIRS_H_
