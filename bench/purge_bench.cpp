// The purge at full scale. Lays out a large generated BBS under a temporary
// directory, warms the page cache by reading the two big files once, times
// one more reading of them from the cache, runs the real tpurg binary in batch
// mode with its output to a file, checks the result byte for byte, and prints
// one table of the figures beside their targets.
//
// Beside the purge it times the write floor, the least any purge must do: on
// a copy of the two files taken before the purge, read both once in 1 MiB
// reads, then write the bytes the purge changed (found by comparing the files
// before and after it) with one pwrite per changed record, in file order, and
// one fdatasync per file. A third tree, laid out alike, is purged under
// `strace -c` to count the purge's system calls.
//
// Every user and mail record is a pure function of its record number and the
// scenario, so the check regenerates the expected bytes instead of keeping a
// copy of the files: all user records, all mail records and every report line
// of a removed user are compared exactly. A fast wrong answer fails.
//
// Usage: purge_bench [--users=N] [--mail=N] [--qualifying=F] [--scenario=both|half|none]
//                    [--timeout=SECONDS] [--dir=PARENT] [--tpurg=PATH] [--no-strace] [--keep]
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/purge_bench_check.h"
#include "bench/purge_bench_floor.h"
#include "bench/purge_bench_run.h"
#include "bench/purge_bench_table.h"
#include "bench/purge_bench_tree.h"

namespace fs = std::filesystem;

namespace {

struct Options {
  int64_t users = 32767;
  int64_t mail = 500000;
  double qualifying = 0.5;
  std::string scenarios = "both";
  double timeout_seconds = 600;
  std::string parent_dir;
  std::string tpurg;
  bool strace = true;
  bool keep = false;
};

bool ParseOptions(int argc, char** argv, Options* options, std::string* error) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto [name, value] = SplitFlag(arg);
    char* end = nullptr;
    if (name == "--users" || name == "--mail") {
      const long long n = std::strtoll(value.c_str(), &end, 10);
      if (value.empty() || *end || n < 1 || n > 2000000000) {
        *error = arg + ": needs a whole number from 1 to 2000000000";
        return false;
      }
      (name == "--users" ? options->users : options->mail) = n;
    } else if (name == "--qualifying") {
      options->qualifying = std::strtod(value.c_str(), &end);
      if (value.empty() || *end || options->qualifying < 0 || options->qualifying > 1) {
        *error = arg + ": needs a fraction from 0 to 1";
        return false;
      }
    } else if (name == "--timeout") {
      options->timeout_seconds = std::strtod(value.c_str(), &end);
      if (value.empty() || *end || options->timeout_seconds <= 0) {
        *error = arg + ": needs a number of seconds above 0";
        return false;
      }
    } else if (name == "--scenario") {
      if (value != "both" && value != "half" && value != "none") {
        *error = arg + ": needs both, half or none";
        return false;
      }
      options->scenarios = value;
    } else if (name == "--dir" && !value.empty()) {
      options->parent_dir = value;
    } else if (name == "--tpurg" && !value.empty()) {
      options->tpurg = value;
    } else if (arg == "--no-strace") {
      options->strace = false;
    } else if (arg == "--keep") {
      options->keep = true;
    } else {
      *error = "unknown argument " + arg;
      return false;
    }
  }
  return true;
}

void PrintUsage() {
  std::printf(
      "usage: purge_bench [--users=N] [--mail=N] [--qualifying=F] [--scenario=both|half|none]\n"
      "                   [--timeout=SECONDS] [--dir=PARENT] [--tpurg=PATH] [--no-strace]\n"
      "                   [--keep]\n"
      "  --users       user records (default 32767)\n"
      "  --mail        mail records (default 500000)\n"
      "  --qualifying  share of the users that qualify in the first scenario (default 0.5)\n"
      "  --scenario    both (default): that share, then no user qualifying; or only one\n"
      "  --timeout     seconds one tpurg run may take before it is killed (default 600)\n"
      "  --dir         where the temporary BBS trees go (default $TMPDIR or /tmp)\n"
      "  --no-strace   do not count the purge's system calls with strace\n"
      "  --keep        leave the trees in place for a look afterwards\n");
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
#ifdef TPURG_BINARY_DIR
  options.tpurg = std::string(TPURG_BINARY_DIR) + "/tpurg";
#else
  options.tpurg = "tpurg";
#endif
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      PrintUsage();
      return 0;
    }
  }
  std::string error;
  if (!ParseOptions(argc, argv, &options, &error)) {
    std::fprintf(stderr, "purge_bench: %s\n", error.c_str());
    PrintUsage();
    return 2;
  }
  if (access(options.tpurg.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "purge_bench: no tpurg program at %s\n", options.tpurg.c_str());
    return 2;
  }

  const std::string strace = options.strace ? FindOnPath("strace") : "";
  if (options.strace && strace.empty()) {
    std::fprintf(stderr,
                 "purge_bench: strace is not installed; the system calls are not counted\n");
  }

  std::vector<std::pair<std::string, double>> scenarios;
  if (options.scenarios != "none") {
    scenarios.emplace_back(Format("%.0f%% qualify", options.qualifying * 100), options.qualifying);
  }
  if (options.scenarios != "half") scenarios.emplace_back("none qualify", 0.0);

  std::vector<Row> rows;
  bool all_pass = true;
  for (const auto& [name, qualifying] : scenarios) {
    std::fprintf(stderr, "[%s] laying out %lld users and %lld mail records...\n", name.c_str(),
                 static_cast<long long>(options.users), static_cast<long long>(options.mail));
    const TreeShape shape{options.users, options.mail, qualifying};
    Tree tree;
    if (!LayOutTree(options.parent_dir, shape, &tree, &error)) {
      std::fprintf(stderr, "purge_bench: %s\n", error.c_str());
      if (!tree.root.empty() && !options.keep) fs::remove_all(tree.root);
      return 2;
    }
    Row row;
    row.scenario = name;
    row.qualifying = qualifying;
    const std::string user_copy = tree.root + "/floor-userfile.dat";
    const std::string mail_copy = tree.root + "/floor-email.dat";
    std::fprintf(stderr, "[%s] copying the files for the write floor...\n", name.c_str());
    if (!CopyFile(tree.user_file, user_copy, &error) ||
        !CopyFile(tree.mail_file, mail_copy, &error)) {
      std::fprintf(stderr, "purge_bench: %s\n", error.c_str());
      if (!options.keep) fs::remove_all(tree.root);
      return 2;
    }
    std::fprintf(stderr, "[%s] reading the files from the page cache...\n", name.c_str());
    row.read_seconds = ReadBothOnce(tree);
    std::fprintf(stderr, "[%s] running tpurg (timeout %.0f s)...\n", name.c_str(),
                 options.timeout_seconds);
    row.run = RunPurge(options.tpurg, options.timeout_seconds, tree);
    // With none qualifying the purge changes nothing, so it can run again on
    // the same tree; a run of a few tens of milliseconds is at the mercy of
    // the machine, and the fastest of a few is the truest.
    for (int again = 1; qualifying == 0 && again < kQuietRuns; ++again) {
      if (!row.run.started || row.run.timed_out || row.run.exit_status != 0) break;
      PurgeRun run = RunPurge(options.tpurg, options.timeout_seconds, tree);
      if (run.wall_seconds < row.run.wall_seconds || !run.started || run.exit_status != 0) {
        row.run = std::move(run);
      }
    }
    std::fprintf(stderr, "[%s] checking the result...\n", name.c_str());
    row.check = CheckResult(tree, row.run, options.timeout_seconds);
    if (row.run.started && !row.run.timed_out) {
      std::fprintf(stderr, "[%s] timing the write floor...\n", name.c_str());
      row.floor = MeasureFloor(tree, user_copy, mail_copy, kFloorRuns, row.check);
    }
    std::error_code ignored;
    fs::remove(user_copy, ignored);
    fs::remove(mail_copy, ignored);
    if (!strace.empty() && row.run.started && !row.run.timed_out) {
      std::fprintf(stderr, "[%s] counting the system calls of a purge under strace...\n",
                   name.c_str());
      Tree traced;
      if (LayOutTree(options.parent_dir, shape, &traced, &error)) {
        const std::string summary = traced.root + "/strace-summary.txt";
        const PurgeRun run = RunPurge(options.tpurg, options.timeout_seconds, traced,
                                      {strace, "-f", "-c", "-o", summary});
        if (run.started && !run.timed_out && run.exit_status == 0) {
          row.system_calls = TotalCalls(summary);
        }
      } else {
        std::fprintf(stderr, "purge_bench: %s\n", error.c_str());
      }
      if (!traced.root.empty() && !options.keep) fs::remove_all(traced.root, ignored);
    }
    if (!row.check.pass) {
      all_pass = false;
      std::fprintf(stderr, "[%s] FAIL:\n", name.c_str());
      for (const std::string& fault : row.check.faults) {
        std::fprintf(stderr, "  %s\n", fault.c_str());
      }
    }
    if (options.keep) {
      std::fprintf(stderr, "[%s] tree kept in %s\n", name.c_str(), tree.root.c_str());
    } else {
      std::error_code ec;
      fs::remove_all(tree.root, ec);
    }
    rows.push_back(std::move(row));
  }
  PrintTable(TreeShape{options.users, options.mail, options.qualifying}, rows, strace);
  std::printf("\n%s\n", all_pass ? "PASS" : "FAIL");
  return all_pass ? 0 : 1;
}
