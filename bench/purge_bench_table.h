// The benchmark's tables: per row, the spread of the per-pair ratios beside
// their targets, then what each purge cost (processor time, bytes sent to the
// disk, system calls, memory) and whether its result was right.
#ifndef TARN_BENCH_PURGE_BENCH_TABLE_H_
#define TARN_BENCH_PURGE_BENCH_TABLE_H_

#include <string>
#include <vector>

#include "tarn/bench/purge_bench_pairs.h"

constexpr double kRssTargetMegabytes = 64.0;

// The machine and the scratch file system, once above the tables.
void PrintMachine(const BenchSettings& settings, const std::string& file_system);

// The two tables of `rows`, under `title`; targets are judged unless
// `judge_targets` is false (a smoke run at small sizes).
void PrintTables(const std::string& title, const std::vector<RowResult>& rows, bool judge_targets);

// What the columns mean, once below the tables.
void PrintLegend(const BenchSettings& settings);

#endif  // TARN_BENCH_PURGE_BENCH_TABLE_H_
