// The purge at full scale. Lays out large generated BBS trees on the disk's
// own file system and measures the real tpurg binary (batch mode, output to
// a file) against the least a purge must do, pair by pair: in each pair the
// purge and its measure run on fresh copies of the same tree with their files
// warm in the page cache, so each pair's ratio compares two runs made under
// the same load, and the table shows the spread of the ratios beside their
// targets. Every purge's result is checked byte for byte; a fast wrong
// answer fails.
//
// The rows: 32,767 users with 500,000 mail records, half and 1% removed;
// 32,767 users with 50,000 mail records, half removed; the 500,000-record
// tree with none qualifying; and 2,000,000 mail records, for the peak memory,
// without /BACKUP (its target) and with it (shown, no target).
// --sweep instead measures the size curve: users {1,000, 8,000, 32,767} x
// mail {50,000, 500,000, 2,000,000}, half and 1% removed.
//
// Usage: purge_bench [--sweep] [--quick] [--pairs=N] [--users=N --mail=N --qualifying=F]
//                    [--timeout=SECONDS] [--dir=PARENT] [--allow-tmpfs] [--tpurg=PATH]
//                    [--no-strace] [--keep]
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tarn/bench/bench_support.h"
#include "tarn/bench/purge_bench_pairs.h"
#include "tarn/bench/purge_bench_run.h"
#include "tarn/bench/purge_bench_table.h"
#include "tarn/bench/purge_bench_tree.h"

namespace {

struct Options {
  bool Sweep = false;
  bool Quick = false;
  int Pairs = 0;        // 0: 5, or 2 in a quick run
  bool Custom = false;  // --users, --mail or --qualifying: one row of that size
  TreeShape CustomShape;
  double TimeoutSeconds = 600;
  std::string ParentDir;
  bool AllowTmpfs = false;
  std::string Tpurg;
  bool Strace = true;
  bool Keep = false;
};

// "32,767"
std::string Thousands(int64_t n) {
  const std::string digits = std::to_string(n);
  std::string text;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) text += ',';
    text += digits[i];
  }
  return text;
}

std::string Share(double qualifying) {
  if (qualifying == 0.5) return "half removed";
  if (qualifying == 0) return "none qualifying";
  char text[32];
  std::snprintf(text, sizeof text, "%g%% removed", qualifying * 100);
  return text;
}

RowPlan Plan(int64_t users, int64_t mail, double qualifying, double ratio_target = 0,
             bool memory_target = false) {
  RowPlan plan;
  plan.Name = Thousands(users) + " x " + Thousands(mail) + ", " + Share(qualifying);
  plan.Shape = TreeShape{users, mail, qualifying};
  plan.Baseline = qualifying > 0 ? Base::kFloor : Base::kRead;
  plan.RatioTarget = ratio_target;
  plan.MemoryTarget = memory_target;
  return plan;
}

// The target rows; a quick run keeps their form at a small size.
std::vector<RowPlan> TargetRows(bool quick) {
  const int64_t users = quick ? 1000 : 32767;
  const int64_t mail = quick ? 20000 : 500000;
  const int64_t little_mail = quick ? 2000 : 50000;
  const int64_t most_mail = quick ? 50000 : 2000000;
  RowPlan backed_up = Plan(users, most_mail, 0.5);
  backed_up.Name += ", /BACKUP";
  backed_up.Switches = {"/BACKUP"};
  return {Plan(users, mail, 0.5, 0.7),          Plan(users, mail, 0.01, 1.1),
          Plan(users, little_mail, 0.5, 1.0),   Plan(users, mail, 0, 1.2),
          Plan(users, most_mail, 0.5, 0, true), backed_up};
}

std::vector<RowPlan> SweepRows(bool quick) {
  const std::vector<int64_t> users =
      quick ? std::vector<int64_t>{200, 1000} : std::vector<int64_t>{1000, 8000, 32767};
  const std::vector<int64_t> mail =
      quick ? std::vector<int64_t>{2000, 20000} : std::vector<int64_t>{50000, 500000, 2000000};
  std::vector<RowPlan> rows;
  for (const int64_t u : users) {
    for (const int64_t m : mail) {
      for (const double q : {0.5, 0.01}) rows.push_back(Plan(u, m, q));
    }
  }
  return rows;
}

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
      (name == "--users" ? options->CustomShape.Users : options->CustomShape.Mail) = n;
      options->Custom = true;
    } else if (name == "--qualifying") {
      options->CustomShape.Qualifying = std::strtod(value.c_str(), &end);
      if (value.empty() || *end || options->CustomShape.Qualifying < 0 ||
          options->CustomShape.Qualifying > 1) {
        *error = arg + ": needs a fraction from 0 to 1";
        return false;
      }
      options->Custom = true;
    } else if (name == "--pairs") {
      const long n = std::strtol(value.c_str(), &end, 10);
      if (value.empty() || *end || n < 1 || n > 100) {
        *error = arg + ": needs a whole number from 1 to 100";
        return false;
      }
      options->Pairs = static_cast<int>(n);
    } else if (name == "--timeout") {
      options->TimeoutSeconds = std::strtod(value.c_str(), &end);
      if (value.empty() || *end || options->TimeoutSeconds <= 0) {
        *error = arg + ": needs a number of seconds above 0";
        return false;
      }
    } else if (name == "--dir" && !value.empty()) {
      options->ParentDir = value;
    } else if (name == "--tpurg" && !value.empty()) {
      options->Tpurg = value;
    } else if (arg == "--sweep") {
      options->Sweep = true;
    } else if (arg == "--quick") {
      options->Quick = true;
    } else if (arg == "--allow-tmpfs") {
      options->AllowTmpfs = true;
    } else if (arg == "--no-strace") {
      options->Strace = false;
    } else if (arg == "--keep") {
      options->Keep = true;
    } else {
      *error = "unknown argument " + arg;
      return false;
    }
  }
  if (options->Sweep && options->Custom) {
    *error = "--sweep takes no --users, --mail or --qualifying";
    return false;
  }
  return true;
}

void PrintUsage() {
  std::printf(
      "usage: purge_bench [--sweep] [--quick] [--pairs=N] [--users=N --mail=N --qualifying=F]\n"
      "                   [--timeout=SECONDS] [--dir=PARENT] [--allow-tmpfs] [--tpurg=PATH]\n"
      "                   [--no-strace] [--keep]\n"
      "  (default)     the target rows: 32767 users x 500000 mail, half and 1%% removed;\n"
      "                32767 x 50000, half removed; 32767 x 500000, none qualifying;\n"
      "                32767 x 2000000, half removed, for the peak memory, without\n"
      "                and with /BACKUP\n"
      "  --sweep       the size curve instead: users {1000, 8000, 32767} x mail\n"
      "                {50000, 500000, 2000000}, half and 1%% removed\n"
      "  --quick       the same rows at small sizes and 2 pairs, for a smoke run\n"
      "  --pairs       purge-and-measure pairs per row (default 5)\n"
      "  --users, --mail, --qualifying\n"
      "                one row of that size instead (defaults 32767, 500000, 0.5)\n"
      "  --timeout     seconds one tpurg run may take before it is killed (default 600)\n"
      "  --dir         where the trees go (default bench-scratch in the build tree, else\n"
      "                /var/tmp); a tmpfs is refused, it has no disk to measure\n"
      "  --allow-tmpfs measure on a tmpfs all the same, with a warning\n"
      "  --no-strace   do not count the purge's system calls with strace\n"
      "  --keep        leave each row's generated tree and its last purged copy in place\n");
}

// The scratch directory: --dir, else bench-scratch in the build tree, else
// /var/tmp (kept across reboots, so it lies on a disk far more often than
// /tmp does). "" when none can be made.
std::string ScratchDirectory(const Options& options, std::string* error) {
  if (!options.ParentDir.empty()) return options.ParentDir;
#ifdef TPURG_BINARY_DIR
  const std::string in_build = std::string(TPURG_BINARY_DIR) + "/bench-scratch";
  if (mkdir(in_build.c_str(), 0755) == 0 || errno == EEXIST) return in_build;
  *error = "cannot make " + in_build + ": " + std::strerror(errno);
#endif
  return "/var/tmp";
}

// The file system type of `path` by name; `in_memory` when its files have no
// disk under them.
std::string FileSystemOf(const std::string& path, bool* in_memory) {
  struct statfs fs {};
  *in_memory = false;
  if (statfs(path.c_str(), &fs) != 0) return std::string("unknown: ") + std::strerror(errno);
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x01021994:  // TMPFS_MAGIC
      *in_memory = true;
      return "tmpfs";
    case 0x858458f6:  // RAMFS_MAGIC
      *in_memory = true;
      return "ramfs";
    case 0xEF53:
      return "ext2/3/4";
    case 0x58465342:
      return "xfs";
    case 0x9123683E:
      return "btrfs";
    case 0x794c7630:
      return "overlayfs";
    case 0x2FC12FC1:
      return "zfs";
    case 0xF2F52010:
      return "f2fs";
    default: {
      char text[48];
      std::snprintf(text, sizeof text, "file system type 0x%lx",
                    static_cast<unsigned long>(fs.f_type));
      return text;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
#ifdef TPURG_BINARY_DIR
  options.Tpurg = std::string(TPURG_BINARY_DIR) + "/tpurg";
#else
  options.Tpurg = "tpurg";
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
  if (access(options.Tpurg.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "purge_bench: no tpurg program at %s\n", options.Tpurg.c_str());
    return 2;
  }

  BenchSettings settings;
  settings.Tpurg = options.Tpurg;
  settings.TimeoutSeconds = options.TimeoutSeconds;
  settings.Pairs = options.Pairs > 0 ? options.Pairs : (options.Quick ? 2 : 5);
  settings.Keep = options.Keep;
  settings.ScratchDir = ScratchDirectory(options, &error);
  if (!error.empty()) std::fprintf(stderr, "purge_bench: %s; using /var/tmp\n", error.c_str());
  bool in_memory = false;
  const std::string file_system = FileSystemOf(settings.ScratchDir, &in_memory);
  if (in_memory && !options.AllowTmpfs) {
    std::fprintf(stderr,
                 "purge_bench: %s is on %s, in memory: its syncs cost nothing, so the figures "
                 "would not be the disk's. Give --dir=PATH on a disk, or --allow-tmpfs.\n",
                 settings.ScratchDir.c_str(), file_system.c_str());
    return 2;
  }
  if (in_memory) {
    std::fprintf(stderr, "purge_bench: warning: measuring on %s; the syncs cost nothing there\n",
                 file_system.c_str());
  }
  if (options.Strace) {
    settings.Strace = FindOnPath("strace");
    if (settings.Strace.empty()) {
      std::fprintf(stderr,
                   "purge_bench: strace is not installed; the system calls are not counted\n");
    }
  }

  std::vector<RowPlan> plans;
  std::string title;
  if (options.Custom) {
    const TreeShape& s = options.CustomShape;
    plans = {Plan(s.Users, s.Mail, s.Qualifying)};
    title = "One size";
  } else if (options.Sweep) {
    plans = SweepRows(options.Quick);
    title = "Size curve";
  } else {
    plans = TargetRows(options.Quick);
    title = "Targets";
  }
  if (options.Quick) title += " (quick: small sizes, targets not judged)";

  if (!StartSpawner(&settings.PurgeSpawner, &error)) {
    std::fprintf(stderr, "purge_bench: %s\n", error.c_str());
    return 2;
  }
  std::vector<RowResult> rows;
  bool all_pass = true;
  for (const RowPlan& plan : plans) {
    rows.push_back(MeasureRow(settings, plan));
    const RowResult& row = rows.back();
    if (!row.PurgeCheck.Pass) {
      all_pass = false;
      std::fprintf(stderr, "[%s] FAIL:\n", plan.Name.c_str());
      for (const std::string& fault : row.PurgeCheck.Faults) {
        std::fprintf(stderr, "  %s\n", fault.c_str());
      }
    }
  }
  std::printf("\n");
  PrintMachine(settings, file_system + (in_memory ? ", in memory: not the disk's figures" : ""));
  PrintTables(title, rows, !options.Quick && !options.Custom);
  PrintLegend(settings);
  std::printf("\n%s\n", all_pass ? "PASS" : "FAIL");
  StopSpawner(&settings.PurgeSpawner);
  return all_pass ? 0 : 1;
}
