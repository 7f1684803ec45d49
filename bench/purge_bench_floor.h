// What the purge is measured against: one reading of both files, and the
// write floor, the least any purge must do. The floor, on a copy of the two
// files taken before the purge: read both once in 1 MiB reads, then write the
// bytes the purge changed (found by comparing the files before and after it)
// with one pwrite per changed record, in file order, and one fdatasync per
// file.
#ifndef TPURG_BENCH_PURGE_BENCH_FLOOR_H_
#define TPURG_BENCH_PURGE_BENCH_FLOOR_H_

#include <cstdint>
#include <string>

#include "bench/purge_bench_check.h"
#include "bench/purge_bench_tree.h"

// Reads the file to its end in 1 MiB reads; returns the bytes read, or -1.
int64_t ReadThrough(const std::string& path);

// The time to read both files once from the page cache: the best of five
// readings after one that warms the cache; other work on the machine only ever
// slows a reading down, so the fastest is the truest.
double ReadBothOnce(const Tree& tree);

struct Floor {
  bool measured = false;
  double seconds = 0;
  int64_t changed_records = 0;
};

// The floor on the copies taken before the purge: best of `runs` (the runs
// after the first write the same bytes again, which costs the same dirty
// pages and syncs). Afterwards the copies must equal the purged files.
Floor MeasureFloor(const Tree& tree, const std::string& user_copy, const std::string& mail_copy,
                   int runs, Check& check);

#endif  // TPURG_BENCH_PURGE_BENCH_FLOOR_H_
