#include "tarn/bench/purge_bench_table.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <thread>
#include <utility>

namespace {

std::string Format(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

std::string Pad(const std::string& text, size_t width, bool right) {
  if (text.size() >= width) return text;
  const std::string fill(width - text.size(), ' ');
  return right ? fill + text : text + fill;
}

std::string CpuModel() {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("model name", 0) == 0) {
      const size_t colon = line.find(':');
      if (colon != std::string::npos) return line.substr(colon + 2);
    }
  }
  return "unknown processor";
}

// The middle of the values (the mean of the two middle ones for an even
// count); 0 for none.
double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Spread {
  double min = 0, median = 0, max = 0;
  size_t count = 0;
};

Spread SpreadOf(const std::vector<double>& values) {
  Spread s;
  s.count = values.size();
  if (values.empty()) return s;
  s.min = *std::min_element(values.begin(), values.end());
  s.max = *std::max_element(values.begin(), values.end());
  s.median = Median(values);
  return s;
}

// The figures of a row, gathered over its pairs.
struct RowFigures {
  bool finished = false;  // every pair's purge ran to its end
  std::vector<double> purge, base, bound, user, system, purge_over_base, purge_over_bound;
  std::vector<double> purge_mb, base_mb, bound_mb, read_write_calls;
  std::vector<double> purge_disk_mb, base_disk_mb, bound_disk_mb;
  double peak_rss = 0, peak_anonymous = 0;
  bool maps_data_file = false;
};

RowFigures Gather(const RowResult& row) {
  RowFigures f;
  f.finished = !row.pairs.empty();
  for (const PairFigures& p : row.pairs) {
    const PurgeRun& run = p.purge;
    if (!run.started || run.timed_out) {
      f.finished = false;
      continue;
    }
    f.purge.push_back(run.wall_seconds);
    f.user.push_back(run.user_seconds);
    f.system.push_back(run.system_seconds);
    if (p.base_seconds > 0) {
      f.base.push_back(p.base_seconds);
      f.purge_over_base.push_back(run.wall_seconds / p.base_seconds);
    }
    if (p.bound_seconds > 0) {
      f.bound.push_back(p.bound_seconds);
      f.purge_over_bound.push_back(run.wall_seconds / p.bound_seconds);
    }
    if (run.write_bytes >= 0) f.purge_mb.push_back(static_cast<double>(run.write_bytes) / 1e6);
    if (p.base_write_bytes >= 0) f.base_mb.push_back(static_cast<double>(p.base_write_bytes) / 1e6);
    if (p.bound_write_bytes >= 0) {
      f.bound_mb.push_back(static_cast<double>(p.bound_write_bytes) / 1e6);
    }
    if (run.disk_write_bytes >= 0) {
      f.purge_disk_mb.push_back(static_cast<double>(run.disk_write_bytes) / 1e6);
    }
    if (p.base_disk_bytes >= 0) {
      f.base_disk_mb.push_back(static_cast<double>(p.base_disk_bytes) / 1e6);
    }
    if (p.bound_disk_bytes >= 0) {
      f.bound_disk_mb.push_back(static_cast<double>(p.bound_disk_bytes) / 1e6);
    }
    if (run.read_calls >= 0 && run.write_calls >= 0) {
      f.read_write_calls.push_back(static_cast<double>(run.read_calls + run.write_calls));
    }
    f.peak_rss = std::max(f.peak_rss, run.peak_rss_megabytes);
    f.peak_anonymous = std::max(f.peak_anonymous, run.peak_anonymous_megabytes);
    f.maps_data_file = f.maps_data_file || run.maps_data_file;
  }
  return f;
}

std::string MedianText(const std::vector<double>& values, const char* format) {
  return values.empty() ? "-" : Format(format, Median(values));
}

// The least of the values: for what the shared disk wrote, where other
// writers only ever add.
std::string LeastText(const std::vector<double>& values, const char* format) {
  return values.empty() ? "-" : Format(format, *std::min_element(values.begin(), values.end()));
}

// Per removed user, or the whole count in parentheses when none is removed.
std::string PerRemoval(double count, int64_t removed) {
  if (count < 0) return "-";
  if (removed > 0) return Format("%.1f", count / static_cast<double>(removed));
  return Format("(%.0f)", count);
}

struct Column {
  std::string title;
  size_t width;
};

void PrintTable(const std::vector<Column>& columns,
                const std::vector<std::vector<std::string>>& lines) {
  std::string header, rule;
  for (size_t i = 0; i < columns.size(); ++i) {
    const std::string gap = i + 1 < columns.size() ? "  " : "";
    header += Pad(columns[i].title, columns[i].width, i != 0) + gap;
    rule += std::string(columns[i].width, '-') + gap;
  }
  std::printf("%s\n%s\n", header.c_str(), rule.c_str());
  for (const std::vector<std::string>& cells : lines) {
    std::string line;
    for (size_t i = 0; i < cells.size() && i < columns.size(); ++i) {
      line += Pad(cells[i], columns[i].width, i != 0) + (i + 1 < cells.size() ? "  " : "");
    }
    std::printf("%s\n", line.c_str());
  }
}

}  // namespace

void PrintMachine(const BenchSettings& settings, const std::string& file_system) {
  std::printf("Machine: %u cores, %s. Trees in %s (%s).\n", std::thread::hardware_concurrency(),
              CpuModel().c_str(), settings.scratch_dir.c_str(), file_system.c_str());
  std::printf(
      "tpurg NETWORKID=1 /BATCH /NOTCALLED=%d /MAXSECURITY=%d, output to a file; %d pair%s per "
      "row.\n",
      kNotCalled, kMaxSecurity, settings.pairs, settings.pairs == 1 ? "" : "s");
}

void PrintTables(const std::string& title, const std::vector<RowResult>& rows, bool judge_targets) {
  std::printf("\n%s: times (the ratios are each pair's purge over the same pair's base)\n\n",
              title.c_str());
  std::vector<std::vector<std::string>> times, costs;
  for (const RowResult& row : rows) {
    const RowFigures f = Gather(row);
    const bool floor = row.plan.base == Base::kFloor;
    const Spread ratio = SpreadOf(f.purge_over_base);
    std::string verdict = "-";
    if (row.plan.ratio_target > 0) {
      const bool met =
          f.finished && row.check.pass && ratio.count > 0 && ratio.median <= row.plan.ratio_target;
      verdict = Format("<=%.2f ", row.plan.ratio_target) +
                (judge_targets ? (met ? "met" : "missed") : "(quick)");
    }
    times.push_back(
        {row.plan.name, std::to_string(row.check.users_removed),
         std::to_string(row.check.mail_flagged), std::to_string(f.purge.size()),
         MedianText(f.purge, "%.3f"), floor ? "floor" : "read", MedianText(f.base, "%.3f"),
         ratio.count > 0 ? Format("%.2f", ratio.min) + " " + Format("%.2f", ratio.median) + " " +
                               Format("%.2f", ratio.max)
                         : "-",
         verdict, MedianText(f.bound, "%.3f"), MedianText(f.purge_over_bound, "%.2f")});

    // A program that maps a data file has its pages counted as resident;
    // its own memory is then the anonymous part.
    const double memory = f.maps_data_file ? f.peak_anonymous : f.peak_rss;
    std::string memory_verdict = "-";
    if (row.plan.memory_target) {
      memory_verdict =
          Format("<%.0f MB ", kRssTargetMegabytes) +
          (judge_targets ? (f.finished && memory < kRssTargetMegabytes ? "met" : "missed")
                         : "(quick)");
    }
    const int64_t removed = row.check.users_removed;
    costs.push_back(
        {row.plan.name, MedianText(f.user, "%.3f"), MedianText(f.system, "%.3f"),
         MedianText(f.purge_mb, "%.1f"), LeastText(f.purge_disk_mb, "%.1f"),
         MedianText(f.base_mb, "%.1f"), LeastText(f.base_disk_mb, "%.1f"),
         MedianText(f.bound_mb, "%.1f"), LeastText(f.bound_disk_mb, "%.1f"),
         PerRemoval(f.read_write_calls.empty() ? -1 : Median(f.read_write_calls), removed),
         PerRemoval(static_cast<double>(row.calls.total), removed), Format("%.1f MB", f.peak_rss),
         Format("%.1f MB", f.peak_anonymous) + (f.maps_data_file ? "*" : ""), memory_verdict,
         !f.finished ? "TIMEOUT" : (row.check.pass ? "PASS" : "FAIL")});
  }
  size_t name_width = 4;
  for (const RowResult& row : rows) name_width = std::max(name_width, row.plan.name.size());
  PrintTable({{"case", name_width},
              {"removed", 7},
              {"flagged", 7},
              {"pairs", 5},
              {"purge s", 7},
              {"base", 5},
              {"base s", 7},
              {"purge/base min med max", 22},
              {"target", 13},
              {"bound s", 7},
              {"purge/bound", 11}},
             times);
  std::printf(
      "\n%s: costs (medians over the pairs; bytes in MB, the disk's the least of the pairs; "
      "memory the largest)\n\n",
      title.c_str());
  PrintTable({{"case", name_width},
              {"user s", 6},
              {"sys s", 6},
              {"purge dirtied", 13},
              {"disk", 6},
              {"base dirtied", 12},
              {"disk", 6},
              {"bound dirtied", 13},
              {"disk", 6},
              {"r+w calls/rm", 12},
              {"calls/removal", 13},
              {"peak RSS", 9},
              {"peak anon", 9},
              {"RSS target", 13},
              {"check", 7}},
             costs);

  // Where the calls go, for every row that counted them.
  bool any = false;
  for (const RowResult& row : rows) {
    if (row.calls.total < 0) continue;
    if (!any) std::printf("\n%s: system calls of the traced purge\n", title.c_str());
    any = true;
    std::string line = row.plan.name + ": " + std::to_string(row.calls.total) + " in all";
    const int64_t removed = row.check.users_removed;
    for (size_t i = 0; i < row.calls.by_name.size() && i < 8; ++i) {
      const auto& [call, count] = row.calls.by_name[i];
      line += ", " + call + " " + std::to_string(count);
      if (removed > 0) line += " (" + Format("%.2f", static_cast<double>(count) / removed) + ")";
    }
    std::printf("  %s\n", line.c_str());
  }
}

void PrintLegend(const BenchSettings& settings) {
  std::printf(
      "\nEach pair: a fresh copy of the same generated tree for the purge and for each of its "
      "measures, every copy flushed to the disk;\n"
      "  each timed step starts with its files read once (warm in the page cache). The purge "
      "runs first in odd pairs, last in even ones.\n");
  std::printf(
      "purge s = wall time of the tpurg process, median over the pairs.\n"
      "base = floor where users are removed: one reading of both files in 1 MiB reads, then "
      "the bytes the purge changed\n"
      "  (found by comparing the files before and after the first pair's purge), one pwrite per "
      "changed record in file order,\n"
      "  one fdatasync per file. read where none qualify: one reading of both files in 1 MiB "
      "reads.\n"
      "bound = the sequential bound, for information: both files read once and rewritten in "
      "place front to back in 1 MiB writes\n"
      "  with the purge's changes in them, one fdatasync per file.\n");
  std::printf(
      "dirtied = write_bytes of /proc/<pid>/io: the page-cache pages each dirtied, counted whole "
      "when dirtied (a folio of a\n"
      "  file written in 1 MiB blocks can be 1 MiB, so a 2-byte write may count 1 MiB); the "
      "purge's read at its end, before\n"
      "  it is reaped. disk = sectors written by the block device under the trees from the "
      "step's start to its end (the\n"
      "  purge's: fork to exit), the blocks that reached the disk; other writers on the machine "
      "add to it, so the least of\n"
      "  the pairs is shown.\n"
      "r+w calls/rm = the purge's read-like and write-like system calls (syscr + syscw of "
      "/proc/<pid>/io) per removed user\n"
      "  (the whole count in parentheses when none is removed).\n");
  if (settings.strace.empty()) {
    std::printf("calls/removal = skipped: strace is not installed (or --no-strace).\n");
  } else {
    std::printf(
        "calls/removal = all system calls of one more purge of a fresh copy, counted by %s -c "
        "-f, per user removed.\n",
        settings.strace.c_str());
  }
  std::printf(
      "peak RSS = ru_maxrss of the tpurg process (wait4); peak anon = the largest anonymous "
      "resident memory seen, sampled\n"
      "  every 5 ms; * = the program mapped a data file, so its memory target is judged on "
      "peak anon.\n");
  std::printf(
      "check = in every pair, every user record, every mail record and every report line of "
      "a removed user compared byte for\n"
      "  byte with the expected result, and the floor's and the bound's files with the "
      "purge's.\n");
}
