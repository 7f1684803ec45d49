// Ways of writing the purge's deleted flags, measured against the write
// floor's way. On a generated tree (the purge benchmark's) on the disk's
// file system, the flags the purge sets for half and for 1% of the users
// removed are written into a fresh copy of email.dat in each way, then the
// file is synced; each step is paired with the floor's write (one pwrite per
// flag and one fdatasync) on a fresh copy of its own, the two interleaved
// and their order alternated, both with the file warm in the page cache.
// Every copy must end byte for byte as the purge leaves it. A pair's ratio is
// the way's time over the floor's; the table gives its least, median and
// largest, the processor times and the bytes dirtied and written.
//
// Usage: flag_write_bench [--pairs=N] [--users=N] [--mail=N] [--dir=PARENT]
//                         [--only=TEXT] [--allow-tmpfs]
// --only measures just the ways whose name holds TEXT.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tarn/bench/bench_support.h"
#include "tarn/bench/flag_write_uring.h"
#include "tarn/bench/flag_write_ways.h"
#include "tarn/bench/purge_bench_floor.h"
#include "tarn/bench/purge_bench_run.h"
#include "tarn/bench/purge_bench_tree.h"

namespace {

// The flag's place within a record; PurgeFlags adds the start of the record to it. Record 1's flag
// is at file offset 332, record 2's at kMailLength + 332.
constexpr int64_t kDeletedAt = 332;  // the deleted flag's offset in a mail record
constexpr int64_t kMiB = 1 << 20;

// One method under test. Write gets a descriptor open for reading and writing, the file's size and
// the flags' file offsets in ascending order, and returns false with the error text filled in.
// TimeStep opens and closes the descriptor and makes the final fdatasync itself, so that cost is
// timed in the same way for each method.
struct Way {
  std::string Name;
  std::function<bool(int fd, int64_t size, const std::vector<int64_t>& flags, std::string*)> Write;
};

// One timed step: the writes, then one fdatasync.
struct Step {
  // Stays false unless the writes and the fdatasync both succeeded; main records a step's figures
  // only when it is true.
  bool Ok = false;
  double WriteSeconds = 0, SyncSeconds = 0;
  double UserSeconds = 0, SystemSeconds = 0;
  // Bytes by which the process's and the disk's write counters grew over the step. -1 means a
  // counter could not be read, and Megabytes leaves such steps out.
  int64_t Dirtied = -1, Disk = -1;
  double Seconds() const { return WriteSeconds + SyncSeconds; }
};

double CpuSeconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

// Measures one way on the file at `path`, which the caller has just copied afresh. The wall clock
// is read at three points: before the writes, between them and the sync, and after the sync, so
// the two parts can be reported apart. On failure the returned step has Ok false and the caller
// reports the error text.
Step TimeStep(const std::string& path, const Way& way, const std::vector<int64_t>& flags,
              std::string* error) {
  Step step;
  const int fd = open(path.c_str(), O_RDWR);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0) {
    *error = "cannot open " + path;
    // Reached with a valid descriptor only when fstat failed, so it is closed here and not leaked.
    if (fd >= 0) close(fd);
    return step;
  }
  // Done before any counter or clock is read, so the cost of reading the file in does not count
  // against the way.
  ReadThrough(path);  // warm in the page cache
  const std::string disk_stat = DiskStatFile(path);
  rusage before{}, after{};
  getrusage(RUSAGE_SELF, &before);
  const int64_t dirtied = OwnWriteBytes(), disk = DiskWrittenBytes(disk_stat);
  // The clock starts after the counters are read and stops before they are read again, so that
  // work is not in the wall times. The processor times do enclose it, for the way and the floor
  // alike.
  const Clock::time_point start = Clock::now();
  step.Ok = way.Write(fd, st.st_size, flags, error);
  const Clock::time_point written = Clock::now();
  // A failed write skips the sync, which also keeps the way's own error text from being
  // overwritten.
  if (step.Ok && fdatasync(fd) != 0) {
    *error = std::string("fdatasync: ") + std::strerror(errno);
    step.Ok = false;
  }
  const Clock::time_point synced = Clock::now();
  const int64_t dirtied_after = OwnWriteBytes(), disk_after = DiskWrittenBytes(disk_stat);
  getrusage(RUSAGE_SELF, &after);
  close(fd);
  step.WriteSeconds = ::Seconds(written - start);
  step.SyncSeconds = ::Seconds(synced - written);
  step.UserSeconds = CpuSeconds(after.ru_utime) - CpuSeconds(before.ru_utime);
  step.SystemSeconds = CpuSeconds(after.ru_stime) - CpuSeconds(before.ru_stime);
  // A difference is taken only when both readings succeeded; a -1 on either side would otherwise
  // give a false count.
  if (dirtied >= 0 && dirtied_after >= 0) step.Dirtied = dirtied_after - dirtied;
  if (disk >= 0 && disk_after >= 0) step.Disk = disk_after - disk;
  return step;
}

// The offsets of the flags the purge sets with `qualifying` of the users
// removed: each mail record of a removed user not flagged already.
std::vector<int64_t> PurgeFlags(const TreeShape& shape) {
  // Indexed by user number, which starts at 1, hence the extra element; slot 0 stays unused.
  std::vector<uint8_t> removed(static_cast<size_t>(shape.Users) + 1, 0);
  for (int64_t n = 1; n <= shape.Users; ++n) {
    removed[static_cast<size_t>(n)] = MakeUser(n, shape.Qualifying).Qualifies;
  }
  std::vector<int64_t> flags;
  for (int64_t j = 1; j <= shape.Mail; ++j) {
    const TreeMail mail = MakeMail(j, shape.Users);
    // The range test must come before the lookup, as mail can carry a user number outside the
    // table. Records already flagged are left out because the purge does not change them.
    if (mail.UserNumber >= 1 && mail.UserNumber <= shape.Users &&
        removed[static_cast<size_t>(mail.UserNumber)] && mail.Deleted == 0) {
      flags.push_back((j - 1) * kMailLength + kDeletedAt);
    }
  }
  // Ascending, as the records are walked in order; MakeExpected relies on this when it compares
  // the changes with the flags one by one.
  return flags;
}

// The purge's result, made with the floor's way, and proved to differ from
// the original only in the flags' first bytes (the second stays 0).
bool MakeExpected(const std::string& original, const std::string& expected,
                  const std::vector<int64_t>& flags, std::string* error) {
  if (!CopyFile(original, expected, error)) return false;
  const int fd = open(expected.c_str(), O_RDWR);
  bool ok = fd >= 0 && PwriteFlags(fd, flags, 0, error) && fdatasync(fd) == 0;
  if (fd >= 0) close(fd);
  std::vector<Change> changes;
  ok = ok && ChangedRecords(original, expected, kMailLength, &changes, error);
  if (!ok) return false;
  // Equal counts rule out missing and extra changes. Each change must then start at its flag's
  // offset and be the single byte 1, so a record whose second flag byte changed as well would fail
  // the comparison.
  bool same = changes.size() == flags.size();
  for (size_t i = 0; same && i < changes.size(); ++i) {
    same = changes[i].Offset == flags[i] && changes[i].Bytes == std::string(1, '\1');
  }
  if (!same) *error = "the flags written differ from the purge's changes";
  return same;
}

// Builds the list of ways to measure. The floor's way must stay first, because main takes the
// front element as the floor for each pair. With `uring` false the io_uring entries are left out.
std::vector<Way> Ways(bool uring) {
  using Flags = const std::vector<int64_t>&;
  std::vector<Way> ways;
  ways.push_back(
      {"a. pwrite per flag (the floor's way)",
       [](int fd, int64_t, Flags f, std::string* e) { return PwriteFlags(fd, f, 0, e); }});
  // The interval is captured by value, since the stored function is called long after this loop
  // has ended. 8 becomes 8 * kMiB, or 8388608 bytes.
  for (const int64_t mib : {1, 8, 32}) {
    ways.push_back({"b. pwrite, sync_file_range every " + std::to_string(mib) + " MiB",
                    [mib](int fd, int64_t, Flags f, std::string* e) {
                      return PwriteFlags(fd, f, mib * kMiB, e);
                    }});
  }
  // Makes a mapping way from its settings. They are copied into the inner function because `s` is
  // gone by the time the way runs.
  const auto map = [](const char* name, bool populate, int64_t write_behind) {
    MapSettings s;
    s.Populate = populate;
    s.WriteBehind = write_behind;
    return Way{name, [s](int fd, int64_t size, Flags f, std::string* e) {
                 return MapFlags(fd, size, f, s, e);
               }};
  };
  ways.push_back(map("c. shared mapping, MADV_POPULATE_WRITE, stores", true, 0));
  ways.push_back(map("c. shared mapping, stores (no populate)", false, 0));
  ways.push_back(map("c. shared mapping, populate, sync_file_range 8 MiB", true, 8 * kMiB));
  if (uring) {
    for (const unsigned batch : {256u, 4096u}) {
      ways.push_back({"d. io_uring, batches of " + std::to_string(batch),
                      [batch](int fd, int64_t, Flags f, std::string* e) {
                        return UringFlags(fd, f, batch, e);
                      }});
    }
  }
  ways.push_back({"e. pwrite per flag, 4 threads", [](int fd, int64_t, Flags f, std::string* e) {
                    return PwriteFlagsThreaded(fd, f, 4, e);
                  }});
  ways.push_back(
      {"e. shared mapping, populate, 4 threads", [](int fd, int64_t size, Flags f, std::string* e) {
         return MapFlagsThreaded(fd, size, f, 4, e);
       }});
  ways.push_back({"e. mapping where 1 MiB holds 64 flags or more, else pwrite",
                  [](int fd, int64_t size, Flags f, std::string* e) {
                    return MixedFlags(fd, size, f, kMiB, 64, e);
                  }});
  return ways;
}

// One table row. Way[i] and Floor[i] come from the same pair, so the two lists must grow together.
// A non-empty Fault ends the row's measuring and is printed in place of its figures, even if
// earlier pairs succeeded.
struct WayResult {
  std::string Name;
  std::vector<Step> Way, Floor;
  std::string Fault;
};

// Takes a copy because it sorts. An even count averages the two middle values: 1, 2, 4, 8 gives (2
// + 4) / 2 = 3. An empty list gives -1.
double Median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

template <typename Get>
std::vector<double> Each(const std::vector<Step>& steps, Get get) {
  std::vector<double> v;
  for (const Step& s : steps) v.push_back(get(s));
  return v;
}

// Formats the median of the bytes dirtied, or the least of the bytes the disk wrote, in units of
// 1,000,000 bytes: 2500000 prints as 2.5. Steps without a reading are skipped, and "-" is returned
// when none has one.
std::string Megabytes(const std::vector<Step>& steps, bool dirtied) {
  std::vector<double> v;
  for (const Step& s : steps) {
    const int64_t b = dirtied ? s.Dirtied : s.Disk;
    if (b >= 0) v.push_back(static_cast<double>(b) / 1e6);
  }
  if (v.empty()) return "-";
  char text[32];
  // Other writers add to the disk's count, so its least is the way's own.
  std::snprintf(text, sizeof text, "%.1f",
                dirtied ? Median(v) : *std::min_element(v.begin(), v.end()));
  return text;
}

// Prints one share's results to standard output as a Markdown table; progress and errors go to
// standard error, so the output can be saved by itself.
void PrintTable(const std::string& title, int64_t flag_count, const std::vector<WayResult>& rows) {
  std::printf("\n%s: %lld flags\n\n", title.c_str(), static_cast<long long>(flag_count));
  std::printf(
      "| Way | Way s: write + sync | Floor s: write + sync | Way / floor (min median max) | User "
      "s: "
      "way / floor | Sys s: way / floor | MB dirtied: way / floor | MB the disk wrote: way / floor "
      "|\n|---|---|---|---|---|---|---|---|\n");
  for (const WayResult& r : rows) {
    if (!r.Fault.empty() || r.Way.empty()) {
      std::printf("| %s | %s | | | | | | |\n", r.Name.c_str(),
                  r.Fault.empty() ? "not measured" : r.Fault.c_str());
      continue;
    }
    std::vector<double> ratios;
    // Each way is divided by the floor of its own pair, not median by median, since the two ran
    // one after the other under much the same disk load. 3 s against 2 s gives 1.50. Once sorted,
    // the front and back are the least and largest ratios.
    for (size_t i = 0; i < r.Way.size(); ++i) {
      ratios.push_back(r.Way[i].Seconds() / r.Floor[i].Seconds());
    }
    std::sort(ratios.begin(), ratios.end());
    // The getter is a plain function pointer, so the lambdas passed to it must capture nothing.
    const auto med = [](const std::vector<Step>& s, double (*get)(const Step&)) {
      return Median(Each(s, get));
    };
    const auto write = [](const Step& s) { return s.WriteSeconds; };
    const auto sync = [](const Step& s) { return s.SyncSeconds; };
    const auto user = [](const Step& s) { return s.UserSeconds; };
    const auto system = [](const Step& s) { return s.SystemSeconds; };
    std::printf(
        "| %s | %.3f + %.3f | %.3f + %.3f | %.2f **%.2f** %.2f | %.3f / %.3f | %.3f / %.3f | %s / "
        "%s | %s / %s |\n",
        r.Name.c_str(), med(r.Way, write), med(r.Way, sync), med(r.Floor, write),
        med(r.Floor, sync), ratios.front(), Median(ratios), ratios.back(), med(r.Way, user),
        med(r.Floor, user), med(r.Way, system), med(r.Floor, system),
        Megabytes(r.Way, true).c_str(), Megabytes(r.Floor, true).c_str(),
        Megabytes(r.Way, false).c_str(), Megabytes(r.Floor, false).c_str());
  }
  std::fflush(stdout);
}

struct Options {
  int Pairs = 5;
  TreeShape Shape;
  std::string ParentDir;
  std::string Only;  // "": every way
  bool AllowTmpfs = false;
};

// Returns false at the first argument it does not accept; options set before that keep their new
// values, but main then exits without using them.
bool ParseOptions(int argc, char** argv, Options* options, std::string* error) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto [name, value] = SplitFlag(arg);
    char* end = nullptr;
    const long long n = std::strtoll(value.c_str(), &end, 10);
    // The whole value must be digits that strtoll accepts: "12x" stops at the x and is refused. An
    // empty value would pass the end test, so it is checked separately. A number too large for
    // strtoll comes back as its maximum and fails the upper bound.
    const bool number = !value.empty() && !*end && n >= 1 && n <= 100000000;
    if (name == "--pairs" && number && n <= 100) {
      options->Pairs = static_cast<int>(n);
    } else if (name == "--users" && number && n <= 32767) {
      options->Shape.Users = n;
    } else if (name == "--mail" && number) {
      options->Shape.Mail = n;
    } else if (name == "--dir" && !value.empty()) {
      options->ParentDir = value;
    } else if (name == "--only" && !value.empty()) {
      options->Only = value;
    } else if (arg == "--allow-tmpfs") {
      // The whole argument is compared here, not just the name, so "--allow-tmpfs=1" is refused as
      // a bad argument.
      options->AllowTmpfs = true;
    } else {
      *error = "bad argument " + arg;
      return false;
    }
  }
  return true;
}

}  // namespace

// Exits with 2 for bad arguments or an unsuitable file system, 1 when the tree cannot be made or
// any way fails, and 0 when every measured way passes.
int main(int argc, char** argv) {
  Options options;
  std::string error;
  if (!ParseOptions(argc, argv, &options, &error)) {
    std::fprintf(stderr,
                 "flag_write_bench: %s\nusage: flag_write_bench [--pairs=N] [--users=N] "
                 "[--mail=N] [--dir=PARENT] [--only=TEXT] [--allow-tmpfs]\n",
                 error.c_str());
    return 2;
  }
  if (options.ParentDir.empty()) {
#ifdef TPURG_BINARY_DIR
    options.ParentDir = std::string(TPURG_BINARY_DIR) + "/bench-scratch";
    // The result is not checked, as the directory normally exists already after the first run.
    mkdir(options.ParentDir.c_str(), 0755);
#else
    options.ParentDir = "/var/tmp";
#endif
  }
  struct statfs fs {};
  // When statfs itself fails the run goes on, and laying out the tree is the next step to need the
  // directory.
  if (statfs(options.ParentDir.c_str(), &fs) == 0 &&
      static_cast<unsigned long>(fs.f_type) == 0x01021994 && !options.AllowTmpfs) {
    std::fprintf(stderr, "flag_write_bench: %s is a tmpfs; its syncs cost nothing\n",
                 options.ParentDir.c_str());
    return 2;
  }
  std::string uring_refused;
  // A refused ring only drops the io_uring ways; it does not make the run fail.
  const bool uring = UringAvailable(&uring_refused);
  if (!uring) {
    std::fprintf(stderr, "flag_write_bench: io_uring skipped, the kernel refuses a ring (%s)\n",
                 uring_refused.c_str());
  }

  Tree master;
  std::fprintf(stderr, "laying out %lld users and %lld mail records in %s...\n",
               static_cast<long long>(options.Shape.Users),
               static_cast<long long>(options.Shape.Mail), options.ParentDir.c_str());
  if (!LayOutTree(options.ParentDir, options.Shape, &master, &error)) {
    std::fprintf(stderr, "flag_write_bench: %s\n", error.c_str());
    return 1;
  }
  // All three copies live inside the master tree, so they share its file system and are removed
  // with it at the end.
  const std::string expected = master.Root + "/email-expected.dat";
  const std::string floor_copy = master.Root + "/email-floor.dat";
  const std::string way_copy = master.Root + "/email-way.dat";
  bool all_ok = true;
  // Generated mail depends on the record number and the user count, not on the share removed, so
  // one master mail file serves both rounds.
  for (const double share : {0.5, 0.01}) {
    TreeShape shape = options.Shape;
    shape.Qualifying = share;
    const std::vector<int64_t> flags = PurgeFlags(shape);
    if (!MakeExpected(master.MailFile, expected, flags, &error)) {
      std::fprintf(stderr, "flag_write_bench: %s\n", error.c_str());
      all_ok = false;
      // Without a proven expected file nothing can be checked, so the remaining share is skipped
      // too; the tree is still removed and FAIL printed.
      break;
    }
    std::vector<WayResult> rows;
    for (const Way& way : Ways(uring)) {
      // An empty filter is found at position 0 of any name, so no way is skipped by default.
      if (way.Name.find(options.Only) == std::string::npos) continue;
      WayResult row;
      row.Name = way.Name;
      const Way floor_way = Ways(false).front();
      for (int pair = 1; pair <= options.Pairs && row.Fault.empty(); ++pair) {
        std::fprintf(stderr, "[%g%%] %s, pair %d of %d\n", share * 100, way.Name.c_str(), pair,
                     options.Pairs);
        // Both files are copied anew for each pair. Flags left by the previous pair would let a
        // way that wrote nothing still match the expected file.
        if (!CopyFile(master.MailFile, floor_copy, &error) ||
            !CopyFile(master.MailFile, way_copy, &error)) {
          row.Fault = error;
          break;
        }
        Step floor_step, way_step;
        std::string floor_error, way_error;
        // Odd pairs run the way first and even pairs the floor, so any advantage of going first or
        // second falls on both. With 5 pairs the way leads in 1, 3 and 5.
        if (pair % 2 == 1) {
          way_step = TimeStep(way_copy, way, flags, &way_error);
          floor_step = TimeStep(floor_copy, floor_way, flags, &floor_error);
        } else {
          floor_step = TimeStep(floor_copy, floor_way, flags, &floor_error);
          way_step = TimeStep(way_copy, way, flags, &way_error);
        }
        if (!way_step.Ok || !floor_step.Ok) {
          // When both steps failed, the way's error is the one reported.
          row.Fault = "failed: " + (way_step.Ok ? floor_error : way_error);
        } else if (!SameBytes(way_copy, expected) || !SameBytes(floor_copy, expected)) {
          row.Fault = "WRONG: the file differs from the purge's result";
        } else {
          // Stored only after both copies matched the expected bytes, and always as a pair, to
          // keep the two lists aligned.
          row.Way.push_back(way_step);
          row.Floor.push_back(floor_step);
        }
      }
      // One failing way fails the whole run, but the ways after it are still measured.
      if (!row.Fault.empty()) all_ok = false;
      rows.push_back(row);
    }
    char title[96];
    std::snprintf(title, sizeof title, "%lld users x %lld mail, %s removed",
                  static_cast<long long>(shape.Users), static_cast<long long>(shape.Mail),
                  share == 0.5 ? "half" : "1%");
    PrintTable(title, static_cast<int64_t>(flags.size()), rows);
  }
  std::error_code ignored;
  // A failure to remove the tree is ignored, so it cannot change the verdict.
  std::filesystem::remove_all(master.Root, ignored);
  std::printf("\n%s\n", all_ok ? "PASS" : "FAIL");
  return all_ok ? 0 : 1;
}
