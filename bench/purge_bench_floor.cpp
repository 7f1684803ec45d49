#include "bench/purge_bench_floor.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "bench/bench_support.h"
#include "bench/purge_bench_run.h"

int64_t ReadThrough(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return -1;
  static std::vector<char> buffer(kReadBlock);
  int64_t total = 0;
  for (;;) {
    const ssize_t n = read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      total = -1;
      break;
    }
    if (n == 0) break;
    total += n;
  }
  close(fd);
  return total;
}

double ReadBothOnce(const Tree& tree) {
  ReadThrough(tree.user_file);
  ReadThrough(tree.mail_file);
  double best = 1e30;
  for (int i = 0; i < 5; ++i) {
    const auto start = Clock::now();
    ReadThrough(tree.user_file);
    ReadThrough(tree.mail_file);
    best = std::min(best, Seconds(Clock::now() - start));
  }
  return best;
}

namespace {

// The bytes of one record that the purge changed: its first to its last
// changed byte, as the purge left them.
struct Change {
  int64_t offset = 0;
  std::string bytes;
};

// The changed records of `after` against `before`, in file order. A record
// that is longer in `after` counts as changed from its first new byte on.
std::vector<Change> ChangedRecords(const std::string& before_path, const std::string& after_path,
                                   int64_t record_length) {
  std::vector<Change> changes;
  const std::string before = ReadFile(before_path);
  const std::string after = ReadFile(after_path);
  for (size_t at = 0; at < after.size(); at += static_cast<size_t>(record_length)) {
    const size_t end = std::min(after.size(), at + static_cast<size_t>(record_length));
    size_t first = at;
    while (first < end && first < before.size() && before[first] == after[first]) ++first;
    if (first == end) continue;
    size_t last = end;
    while (last > first && last <= before.size() && before[last - 1] == after[last - 1]) --last;
    changes.push_back(Change{static_cast<int64_t>(first), after.substr(first, last - first)});
  }
  return changes;
}

struct FloorFile {
  std::string path;
  std::vector<Change> changes;
};

// One reading of every file in 1 MiB reads, then each file's changes with
// one pwrite each and one fdatasync. The seconds, or -1 on a failure.
double WriteFloorOnce(const std::vector<FloorFile>& files) {
  std::vector<int> fds;
  for (const FloorFile& f : files) fds.push_back(open(f.path.c_str(), O_RDWR));
  for (int fd : fds) {
    if (fd < 0) return -1;
  }
  static std::vector<char> buffer(kReadBlock);
  const auto start = Clock::now();
  bool ok = true;
  for (int fd : fds) {
    for (off_t at = 0;;) {
      const ssize_t n = pread(fd, buffer.data(), buffer.size(), at);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ok = ok && n == 0;
        break;
      }
      at += n;
    }
  }
  for (size_t i = 0; i < files.size(); ++i) {
    for (const Change& c : files[i].changes) {
      ok = ok && pwrite(fds[i], c.bytes.data(), c.bytes.size(), c.offset) ==
                     static_cast<ssize_t>(c.bytes.size());
    }
    ok = ok && fdatasync(fds[i]) == 0;
  }
  const double seconds = Seconds(Clock::now() - start);
  for (int fd : fds) close(fd);
  return ok ? seconds : -1;
}

}  // namespace

Floor MeasureFloor(const Tree& tree, const std::string& user_copy, const std::string& mail_copy,
                   int runs, Check& check) {
  Floor floor;
  // Mail first, as the purge puts the flags on disk before it frees a slot.
  const std::vector<FloorFile> files = {
      {mail_copy, ChangedRecords(mail_copy, tree.mail_file, kMailLength)},
      {user_copy, ChangedRecords(user_copy, tree.user_file, kUserLength)}};
  for (const FloorFile& f : files) floor.changed_records += static_cast<int64_t>(f.changes.size());
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    const double seconds = WriteFloorOnce(files);
    if (seconds < 0) {
      check.Fault("the write floor could not be measured: " + std::string(std::strerror(errno)));
      return floor;
    }
    best = std::min(best, seconds);
  }
  if (ReadFile(mail_copy) != ReadFile(tree.mail_file) ||
      ReadFile(user_copy) != ReadFile(tree.user_file)) {
    check.Fault("the write floor's copies differ from the purged files");
  }
  floor.measured = true;
  floor.seconds = best;
  return floor;
}
