#include "bench/purge_bench_table.h"

#include <cstdio>
#include <fstream>
#include <thread>

std::string Format(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

namespace {

std::string Pad(const std::string& text, size_t width, bool right = true) {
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

}  // namespace

void PrintTable(const TreeShape& shape, const std::vector<Row>& rows, const std::string& strace) {
  std::printf(
      "\nMachine: %u cores, %s. Files: userfile.dat %.1f MB (%lld users), email.dat %.1f MB "
      "(%lld mail records). Warm page cache.\n",
      std::thread::hardware_concurrency(), CpuModel().c_str(),
      static_cast<double>(shape.users * kUserLength) / 1e6, static_cast<long long>(shape.users),
      static_cast<double>(shape.mail * kMailLength) / 1e6, static_cast<long long>(shape.mail));
  std::printf("tpurg NETWORKID=1 /BATCH /NOTCALLED=%d /MAXSECURITY=%d, output to a file.\n\n",
              kNotCalled, kMaxSecurity);
  const std::vector<std::pair<std::string, size_t>> columns = {
      {"scenario", 14}, {"removed", 7},      {"flagged", 7}, {"purge s", 8},
      {"user s", 7},    {"sys s", 7},        {"read s", 7},  {"purge/read", 10},
      {"floor s", 7},   {"purge/floor", 11}, {"target", 18}, {"calls/removal", 13},
      {"peak RSS", 9},  {"peak anon", 9},    {"target", 12}, {"check", 7}};
  std::string header, rule;
  for (size_t i = 0; i < columns.size(); ++i) {
    header +=
        Pad(columns[i].first, columns[i].second, i != 0) + (i + 1 < columns.size() ? " " : "");
    rule += std::string(columns[i].second, '-') + (i + 1 < columns.size() ? " " : "");
  }
  std::printf("%s\n%s\n", header.c_str(), rule.c_str());
  bool any_mapping = false;
  for (const Row& row : rows) {
    const bool finished = row.run.started && !row.run.timed_out;
    const double read_ratio = row.read_seconds > 0 ? row.run.wall_seconds / row.read_seconds : 0;
    const double floor_ratio =
        row.floor.measured && row.floor.seconds > 0 ? row.run.wall_seconds / row.floor.seconds : 0;
    // Users removed: against the write floor; none qualifying: against one reading.
    const bool removing = row.qualifying > 0;
    const double ratio = removing ? floor_ratio : read_ratio;
    const double target = removing ? kFloorTargetRemoving : kReadTargetNoneQualifying;
    const bool ratio_met = finished && (!removing || row.floor.measured) && ratio <= target;
    const std::string ratio_verdict = std::string(removing ? "floor" : "read") +
                                      Format(" <=%.1f ", target) + (ratio_met ? "met" : "missed");
    // A program that maps a data file has its pages counted as resident; its
    // own memory is then the anonymous part.
    const double memory =
        row.run.maps_data_file ? row.run.peak_anonymous_megabytes : row.run.peak_rss_megabytes;
    any_mapping = any_mapping || row.run.maps_data_file;
    const std::string rss_verdict = Format("<%.0f MB ", kRssTargetMegabytes) +
                                    (finished && memory < kRssTargetMegabytes ? "met" : "missed");
    const std::string purge = row.run.timed_out ? ">" + Format("%.0f", row.run.wall_seconds)
                                                : Format("%.3f", row.run.wall_seconds);
    std::string calls = "-";
    if (row.system_calls >= 0 && row.check.users_removed > 0) {
      calls = Format("%.1f", static_cast<double>(row.system_calls) /
                                 static_cast<double>(row.check.users_removed));
    } else if (row.system_calls >= 0) {
      calls = "(" + std::to_string(row.system_calls) + ")";
    }
    const std::vector<std::string> cells = {
        row.scenario,
        finished ? std::to_string(row.check.users_removed) : "-",
        finished ? std::to_string(row.check.mail_flagged) : "-",
        purge,
        Format("%.3f", row.run.user_seconds),
        Format("%.3f", row.run.system_seconds),
        Format("%.3f", row.read_seconds),
        finished ? Format("%.2f", read_ratio) : "-",
        row.floor.measured ? Format("%.3f", row.floor.seconds) : "-",
        finished && row.floor.measured ? Format("%.2f", floor_ratio) : "-",
        ratio_verdict,
        calls,
        Format("%.1f MB", row.run.peak_rss_megabytes),
        Format("%.1f MB", row.run.peak_anonymous_megabytes) + (row.run.maps_data_file ? "*" : ""),
        rss_verdict,
        row.run.timed_out ? "TIMEOUT" : (row.check.pass ? "PASS" : "FAIL")};
    std::string line;
    for (size_t i = 0; i < cells.size(); ++i) {
      line += Pad(cells[i], columns[i].second, i != 0) + (i + 1 < cells.size() ? " " : "");
    }
    std::printf("%s\n", line.c_str());
  }
  std::printf(
      "\npurge s = one run where users are removed; the best of %d runs where none qualify "
      "(they change nothing).\n",
      kQuietRuns);
  std::printf(
      "read = time to read userfile.dat and email.dat once (1 MiB reads, best of 5, after a "
      "warming read).\n");
  std::printf(
      "floor = on a copy of both files taken before the purge: one reading of each in 1 MiB "
      "reads, then the bytes the purge\n        changed, one pwrite per changed record in file "
      "order, and one fdatasync per file (best of %d).\n",
      kFloorRuns);
  if (strace.empty()) {
    std::printf("calls/removal = skipped: strace is not installed (or --no-strace).\n");
  } else {
    std::printf(
        "calls/removal = system calls of one more purge of a tree laid out alike, counted by %s "
        "-c -f, per user removed\n        (the total in parentheses when none is removed).\n",
        strace.c_str());
  }
  std::printf("peak anon = the largest anonymous resident memory seen, sampled every 5 ms%s.\n",
              any_mapping
                  ? "; * = the program mapped a data file, so its memory target is judged on this"
                  : "; no data file was mapped, so the target is judged on peak RSS");
  std::printf(
      "check = every user record, every mail record and every report line of a removed "
      "user compared byte for byte with the expected result.\n");
}
