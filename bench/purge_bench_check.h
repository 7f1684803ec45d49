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
  bool Pass = true;
  int64_t UsersRemoved = 0;  // user records found blanked
  int64_t MailFlagged = 0;   // mail records of removed users found rightly flagged
  int64_t ExpectedRemoved = 0;
  std::vector<std::string> Faults;

  void Fault(const std::string& text) {
    Pass = false;
    if (Faults.size() < 12) Faults.push_back(text);
  }
};

Check CheckResult(const Tree& tree, const PurgeRun& run, double timeout_seconds);

#endif  // TARN_BENCH_PURGE_BENCH_CHECK_H_
