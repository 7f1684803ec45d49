/*
 * Turns benchmark results into fixed-width text on standard output. For each row, PrintTables has
 * Gather collect the figures of the usable pairs into vectors, reduces these to medians, minima
 * and ranges, and formats them as cells of two tables printed after the loop. A figure that was
 * not measured is left out of its vector, and an empty vector becomes "-", so a gap never reads as
 * zero. No state is kept between calls; the printed order is simply the order in which the caller
 * calls the functions.
 */
#include "tarn/bench/purge_bench_table.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <thread>
#include <utility>

namespace {

// The format must consume exactly one double, as "%.2f" does: 1.234 gives "1.23". Output beyond 63
// characters is cut by snprintf.
std::string Format(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// Text as wide as the column or wider comes back whole, which also keeps the subtraction below
// from wrapping round. Such a cell pushes the rest of its line to the right. With right set the
// blanks go in front: "7" in width 3 becomes "  7".
std::string Pad(const std::string& text, size_t width, bool right) {
  if (text.size() >= width) return text;
  const std::string fill(width - text.size(), ' ');
  return right ? fill + text : text + fill;
}

// Uses the first matching line only, since each processor repeats it. If the file cannot be
// opened, the loop ends at once and the fallback text is returned.
std::string CpuModel() {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line)) {
    // Searching backwards from position 0 can match only at the start of the line, so this is a
    // prefix test.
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
  // The vector is taken by value, so sorting leaves the caller's order alone. Without this return,
  // n / 2 - 1 would wrap round for an empty vector.
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  // For 1, 2, 3, 10 the indexes are 1 and 2, giving 2.5.
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Count tells an empty set from one whose figures are really zero; test it before using the
// others.
struct Spread {
  double Min = 0, Median = 0, Max = 0;
  size_t Count = 0;
};

Spread SpreadOf(const std::vector<double>& values) {
  Spread s;
  s.Count = values.size();
  // min_element and max_element return the end iterator for an empty range, which must not be
  // dereferenced.
  if (values.empty()) return s;
  s.Min = *std::min_element(values.begin(), values.end());
  s.Max = *std::max_element(values.begin(), values.end());
  s.Median = Median(values);
  return s;
}

// The figures of a row, gathered over its pairs.
struct RowFigures {
  bool Finished = false;  // every pair's purge ran to its end
  // Entries at the same index need not belong to the same pair, because a missing figure adds
  // nothing to its vector. Ratios are therefore formed in Gather, while both times of a pair are
  // at hand.
  std::vector<double> Purge, Base, Bound, User, System, PurgeOverBase, PurgeOverBound;
  std::vector<double> PurgeMb, BaseMb, BoundMb, ReadWriteCalls;
  std::vector<double> PurgeDiskMb, BaseDiskMb, BoundDiskMb;
  // Largest value over the usable pairs, 0 when there are none.
  double PeakRss = 0, PeakAnonymous = 0;
  bool MapsDataFile = false;
};

// A purge that did not start or timed out drops its whole pair, baselines included, and marks the
// row unfinished. With one timeout in three pairs, Purge holds two times and Finished is false.
RowFigures Gather(const RowResult& row) {
  RowFigures f;
  // A row without pairs counts as unfinished; otherwise one bad pair is enough to clear the flag.
  f.Finished = !row.Pairs.empty();
  for (const PairFigures& p : row.Pairs) {
    const PurgeRun& run = p.Purge;
    if (!run.Started || run.TimedOut) {
      f.Finished = false;
      continue;
    }
    f.Purge.push_back(run.WallSeconds);
    f.User.push_back(run.UserSeconds);
    f.System.push_back(run.SystemSeconds);
    // A base time of zero or less yields neither a time nor a ratio, which also keeps the division
    // defined. A 3.0 s purge over a 1.5 s base adds 2.0.
    if (p.BaseSeconds > 0) {
      f.Base.push_back(p.BaseSeconds);
      f.PurgeOverBase.push_back(run.WallSeconds / p.BaseSeconds);
    }
    if (p.BoundSeconds > 0) {
      f.Bound.push_back(p.BoundSeconds);
      f.PurgeOverBound.push_back(run.WallSeconds / p.BoundSeconds);
    }
    // A negative counter means no figure, while zero is a real measurement and is kept. Megabytes
    // are decimal here: 2500000 bytes become 2.5.
    if (run.WriteBytes >= 0) f.PurgeMb.push_back(static_cast<double>(run.WriteBytes) / 1e6);
    if (p.BaseWriteBytes >= 0) f.BaseMb.push_back(static_cast<double>(p.BaseWriteBytes) / 1e6);
    if (p.BoundWriteBytes >= 0) {
      f.BoundMb.push_back(static_cast<double>(p.BoundWriteBytes) / 1e6);
    }
    if (run.DiskWriteBytes >= 0) {
      f.PurgeDiskMb.push_back(static_cast<double>(run.DiskWriteBytes) / 1e6);
    }
    if (p.BaseDiskBytes >= 0) {
      f.BaseDiskMb.push_back(static_cast<double>(p.BaseDiskBytes) / 1e6);
    }
    if (p.BoundDiskBytes >= 0) {
      f.BoundDiskMb.push_back(static_cast<double>(p.BoundDiskBytes) / 1e6);
    }
    // The sum is meaningful only when both counters were read.
    if (run.ReadCalls >= 0 && run.WriteCalls >= 0) {
      f.ReadWriteCalls.push_back(static_cast<double>(run.ReadCalls + run.WriteCalls));
    }
    f.PeakRss = std::max(f.PeakRss, run.PeakRssMegabytes);
    f.PeakAnonymous = std::max(f.PeakAnonymous, run.PeakAnonymousMegabytes);
    f.MapsDataFile = f.MapsDataFile || run.MapsDataFile;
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
  // A negative count marks a figure that was not taken. Otherwise 500 calls give "2.5" for 200
  // removals and "(500)" for none.
  if (count < 0) return "-";
  if (removed > 0) return Format("%.1f", count / static_cast<double>(removed));
  return Format("(%.0f)", count);
}

struct Column {
  std::string Title;
  size_t Width;
};

// Cells are matched to columns by position. The first column is aligned left and the others right;
// cells beyond the last column are dropped, and a shorter line ends at its last cell.
void PrintTable(const std::vector<Column>& columns,
                const std::vector<std::vector<std::string>>& lines) {
  std::string header, rule;
  for (size_t i = 0; i < columns.size(); ++i) {
    const std::string gap = i + 1 < columns.size() ? "  " : "";
    header += Pad(columns[i].Title, columns[i].Width, i != 0) + gap;
    rule += std::string(columns[i].Width, '-') + gap;
  }
  std::printf("%s\n%s\n", header.c_str(), rule.c_str());
  for (const std::vector<std::string>& cells : lines) {
    std::string line;
    for (size_t i = 0; i < cells.size() && i < columns.size(); ++i) {
      line += Pad(cells[i], columns[i].Width, i != 0) + (i + 1 < cells.size() ? "  " : "");
    }
    std::printf("%s\n", line.c_str());
  }
}

}  // namespace

void PrintMachine(const BenchSettings& settings, const std::string& file_system) {
  // hardware_concurrency may return 0 when the number of cores cannot be determined.
  std::printf("Machine: %u cores, %s. Trees in %s (%s).\n", std::thread::hardware_concurrency(),
              CpuModel().c_str(), settings.ScratchDir.c_str(), file_system.c_str());
  std::printf(
      "tpurg NETWORKID=1 /BATCH /NOTCALLED=%d /MAXSECURITY=%d, output to a file; %d pair%s per "
      "row.\n",
      kNotCalled, kMaxSecurity, settings.Pairs, settings.Pairs == 1 ? "" : "s");
}

void PrintTables(const std::string& title, const std::vector<RowResult>& rows, bool judge_targets) {
  std::printf("\n%s: times (the ratios are each pair's purge over the same pair's base)\n\n",
              title.c_str());
  std::vector<std::vector<std::string>> times, costs;
  for (const RowResult& row : rows) {
    const RowFigures f = Gather(row);
    const bool floor = row.Plan.Baseline == Base::kFloor;
    // The median is taken over the ratios of the pairs, not as a ratio of medians. Purges of 2, 9
    // and 4 s over bases of 1, 3 and 4 s give ratios 2, 3 and 1, so 2.00, where the medians 4 and
    // 3 would give 1.33.
    const Spread ratio = SpreadOf(f.PurgeOverBase);
    std::string verdict = "-";
    if (row.Plan.RatioTarget > 0) {
      // An empty Spread has a median of 0, which would meet any target, hence the test of Count.
      // The comparison uses the unrounded median: 1.504 against a target of 1.50 is missed
      // although the table shows 1.50.
      const bool met = f.Finished && row.PurgeCheck.Pass && ratio.Count > 0 &&
                       ratio.Median <= row.Plan.RatioTarget;
      verdict = Format("<=%.2f ", row.Plan.RatioTarget) +
                (judge_targets ? (met ? "met" : "missed") : "(quick)");
    }
    // The cells must stay in the order of the column list given to PrintTable for times. The pairs
    // cell counts only the pairs Gather kept.
    times.push_back(
        {row.Plan.Name, std::to_string(row.PurgeCheck.UsersRemoved),
         std::to_string(row.PurgeCheck.MailFlagged), std::to_string(f.Purge.size()),
         MedianText(f.Purge, "%.3f"), floor ? "floor" : "read", MedianText(f.Base, "%.3f"),
         ratio.Count > 0 ? Format("%.2f", ratio.Min) + " " + Format("%.2f", ratio.Median) + " " +
                               Format("%.2f", ratio.Max)
                         : "-",
         verdict, MedianText(f.Bound, "%.3f"), MedianText(f.PurgeOverBound, "%.2f")});

    // A program that maps a data file has its pages counted as resident;
    // its own memory is then the anonymous part.
    const double memory = f.MapsDataFile ? f.PeakAnonymous : f.PeakRss;
    std::string memory_verdict = "-";
    // The limit itself is a miss, unlike the ratio target, which may be equalled. This verdict
    // does not look at PurgeCheck, so it says nothing about whether the result was right.
    if (row.Plan.MemoryTarget) {
      memory_verdict =
          Format("<%.0f MB ", kRssTargetMegabytes) +
          (judge_targets ? (f.Finished && memory < kRssTargetMegabytes ? "met" : "missed")
                         : "(quick)");
    }
    const int64_t removed = row.PurgeCheck.UsersRemoved;
    // Same rule as for times: the order must match the second column list. Disk figures use the
    // least value and the other byte figures the median. TIMEOUT takes precedence over the check's
    // result and also covers a purge that never started and a row without pairs.
    costs.push_back(
        {row.Plan.Name, MedianText(f.User, "%.3f"), MedianText(f.System, "%.3f"),
         MedianText(f.PurgeMb, "%.1f"), LeastText(f.PurgeDiskMb, "%.1f"),
         MedianText(f.BaseMb, "%.1f"), LeastText(f.BaseDiskMb, "%.1f"),
         MedianText(f.BoundMb, "%.1f"), LeastText(f.BoundDiskMb, "%.1f"),
         PerRemoval(f.ReadWriteCalls.empty() ? -1 : Median(f.ReadWriteCalls), removed),
         PerRemoval(static_cast<double>(row.Calls.Total), removed), Format("%.1f MB", f.PeakRss),
         Format("%.1f MB", f.PeakAnonymous) + (f.MapsDataFile ? "*" : ""), memory_verdict,
         !f.Finished ? "TIMEOUT" : (row.PurgeCheck.Pass ? "PASS" : "FAIL")});
  }
  // Starts at the length of the title "case" and grows to the longest row name, so names never
  // push the other columns out of line. Both tables share the width.
  size_t name_width = 4;
  for (const RowResult& row : rows) name_width = std::max(name_width, row.Plan.Name.size());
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
    // A negative total marks a row whose calls were not counted. The heading waits for the first
    // counted row, so no bare heading appears when there is none.
    if (row.Calls.Total < 0) continue;
    if (!any) std::printf("\n%s: system calls of the traced purge\n", title.c_str());
    any = true;
    std::string line = row.Plan.Name + ": " + std::to_string(row.Calls.Total) + " in all";
    const int64_t removed = row.PurgeCheck.UsersRemoved;
    // At most the first eight entries are shown, in the order ByName holds them, so the counts
    // listed may add up to less than the total.
    for (size_t i = 0; i < row.Calls.ByName.size() && i < 8; ++i) {
      const auto& [call, count] = row.Calls.ByName[i];
      line += ", " + call + " " + std::to_string(count);
      // The cast keeps the fraction: 300 calls over 200 removals print as 1.50.
      if (removed > 0) line += " (" + Format("%.2f", static_cast<double>(count) / removed) + ")";
    }
    std::printf("  %s\n", line.c_str());
  }
}

// This text describes choices made in PrintTables and in the measuring code, so a change to either
// has to be carried over here by hand.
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
  // "The least of the pairs" corresponds to LeastText in the costs table; the dirtied columns go
  // through MedianText.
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
  if (settings.Strace.empty()) {
    std::printf("calls/removal = skipped: strace is not installed (or --no-strace).\n");
  } else {
    std::printf(
        "calls/removal = all system calls of one more purge of a fresh copy, counted by %s -c "
        "-f, per user removed.\n",
        settings.Strace.c_str());
  }
  // The asterisk and the switch to anonymous memory both follow MapsDataFile, which one pair's
  // purge is enough to set for the row.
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
