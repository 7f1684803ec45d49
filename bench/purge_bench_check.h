// Checks the purge's result byte for byte against the result regenerated
// from the tree's shape: all user records, all mail records and every report
// line of a removed user. A fast wrong answer fails.
#ifndef TARN_BENCH_PURGE_BENCH_CHECK_H_
#define TARN_BENCH_PURGE_BENCH_CHECK_H_

#include <cstdint>
#include <string>
#include <vector>

#include "tarn/bench/purge_bench_run.h"
#include "tarn/bench/purge_bench_tree.h"

struct Check {
  bool pass = true;
  int64_t users_removed = 0;  // user records found blanked
  int64_t mail_flagged = 0;   // mail records of removed users found rightly flagged
  int64_t expected_removed = 0;
  std::vector<std::string> faults;

  void Fault(const std::string& text) {
    pass = false;
    if (faults.size() < 12) faults.push_back(text);
  }
};

Check CheckResult(const Tree& tree, const PurgeRun& run, double timeout_seconds);

#endif  // TARN_BENCH_PURGE_BENCH_CHECK_H_
