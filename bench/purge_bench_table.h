// The benchmark's table: one row per scenario, the figures beside their
// targets.
#ifndef TPURG_BENCH_PURGE_BENCH_TABLE_H_
#define TPURG_BENCH_PURGE_BENCH_TABLE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "bench/purge_bench_check.h"
#include "bench/purge_bench_floor.h"
#include "bench/purge_bench_run.h"
#include "bench/purge_bench_tree.h"

// Targets: purge time over the write floor when users go, over one reading
// of both files when none qualify, and peak memory.
constexpr double kFloorTargetRemoving = 1.5;
constexpr double kReadTargetNoneQualifying = 1.2;
constexpr double kRssTargetMegabytes = 64.0;
constexpr int kFloorRuns = 3;
constexpr int kQuietRuns = 3;  // purges of the tree where none qualify

struct Row {
  std::string scenario;
  double qualifying = 0;
  double read_seconds = 0;
  PurgeRun run;
  Check check;
  Floor floor;
  int64_t system_calls = -1;  // of the traced purge; -1: not counted
};

std::string Format(const char* format, double value);

void PrintTable(const TreeShape& shape, const std::vector<Row>& rows, const std::string& strace);

#endif  // TPURG_BENCH_PURGE_BENCH_TABLE_H_
