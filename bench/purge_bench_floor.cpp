/*
 * Times the plain file work that a purge is measured against, and finds the changes that work must
 * write. ChangedRecords compares a file before and after a purge and yields the differing spans;
 * WriteFloorOnce applies such spans in place after reading the files, while RewriteSequentially
 * writes every block back with the spans laid in. Each timed step runs between BeginStep and
 * EndStep, which also take the write counters. The read buffers are static, so a function that
 * uses one must not run in two threads at once.
 */
#include "tarn/bench/purge_bench_floor.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "tarn/bench/purge_bench_run.h"
#include "tarn/bench/purge_bench_tree.h"

// Returns the number of bytes read, or -1 if the file cannot be opened or a read fails. A read
// interrupted by a signal is repeated.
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

namespace {

// Reads up to `size` bytes at `at`; the bytes read, or -1.
ssize_t ReadAt(int fd, char* into, size_t size, off_t at) {
  // pread may return fewer bytes than asked, so it is repeated until the block is full. A result
  // below `size` therefore means the end of the file, which the callers' block steps rely on.
  size_t done = 0;
  while (done < size) {
    const ssize_t n = pread(fd, into + done, size - done, at + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

}  // namespace

// Yields at most one change per record, in ascending offset order without overlap;
// RewriteSequentially needs that order. `record_length` must be from 1 to kReadBlock, since the
// block size is divided by it and must hold at least one record.
bool ChangedRecords(const std::string& before_path, const std::string& after_path,
                    int64_t record_length, std::vector<Change>* changes, std::string* error) {
  changes->clear();
  const int before_fd = open(before_path.c_str(), O_RDONLY);
  const int after_fd = open(after_path.c_str(), O_RDONLY);
  bool ok = before_fd >= 0 && after_fd >= 0;
  // Whole records per block, so no record is split between two blocks.
  const size_t block = static_cast<size_t>(kReadBlock / record_length * record_length);
  std::string before(block, '\0'), after(block, '\0');
  for (off_t base = 0; ok;) {
    const ssize_t got_after = ReadAt(after_fd, after.data(), block, base);
    const ssize_t got_before = ReadAt(before_fd, before.data(), block, base);
    if (got_after < 0 || got_before < 0) {
      ok = false;
      break;
    }
    if (got_after == 0) break;
    const size_t after_size = static_cast<size_t>(got_after);
    const size_t before_size = static_cast<size_t>(got_before);
    // Trims equal bytes from both ends of each record. Before "AABBA" and after "AXBYA" give first
    // = 1 and last = 4, so the change is "XBY" at offset 1, with the equal middle byte included.
    // Bytes beyond the end of the before file count as changed.
    for (size_t at = 0; at < after_size; at += static_cast<size_t>(record_length)) {
      const size_t end = std::min(after_size, at + static_cast<size_t>(record_length));
      size_t first = at;
      while (first < end && first < before_size && before[first] == after[first]) ++first;
      if (first == end) continue;
      size_t last = end;
      while (last > first && last <= before_size && before[last - 1] == after[last - 1]) --last;
      changes->push_back(Change{static_cast<int64_t>(base) + static_cast<int64_t>(first),
                                after.substr(first, last - first)});
    }
    base += got_after;
  }
  if (!ok) *error = "cannot compare " + before_path + " with " + after_path;
  if (before_fd >= 0) close(before_fd);
  if (after_fd >= 0) close(after_fd);
  return ok;
}

int64_t OwnWriteBytes() {
  std::ifstream in("/proc/self/io");
  std::string line;
  while (std::getline(in, line)) {
    // The match must be at the start of the line, which keeps out "cancelled_write_bytes:". The 12
    // is the length of the label, and strtoll skips the blank after it.
    if (line.rfind("write_bytes:", 0) == 0) return std::strtoll(line.c_str() + 12, nullptr, 10);
  }
  return -1;
}

namespace {

// The counts at the start of a step.
struct StepStart {
  // Kept so that EndStep reads the same disk's counter again.
  std::string Disk;
  int64_t WriteBytes = -1;
  int64_t DiskBytes = -1;
  Clock::time_point Time;
};

StepStart BeginStep(const std::string& any_file) {
  StepStart start;
  start.Disk = DiskStatFile(any_file);
  start.WriteBytes = OwnWriteBytes();
  start.DiskBytes = DiskWrittenBytes(start.Disk);
  // The clock is read last here and first in EndStep, so reading the counters is not part of the
  // measured time.
  start.Time = Clock::now();
  return start;
}

// Ends a step: its seconds, or -1 when it failed, and the bytes written
// since its start.
StepTime EndStep(const StepStart& start, bool ok) {
  StepTime step;
  step.Seconds = ok ? Seconds(Clock::now() - start.Time) : -1;
  const int64_t disk_bytes = DiskWrittenBytes(start.Disk);
  const int64_t write_bytes = OwnWriteBytes();
  // A difference is taken only when both readings succeeded; otherwise the field keeps its
  // default.
  if (start.WriteBytes >= 0 && write_bytes >= 0) step.WriteBytes = write_bytes - start.WriteBytes;
  if (start.DiskBytes >= 0 && disk_bytes >= 0) step.DiskWriteBytes = disk_bytes - start.DiskBytes;
  return step;
}

// Every file opened for reading and writing; none when one cannot be.
std::vector<int> OpenAll(const std::vector<FloorFile>& files) {
  // An empty result also comes from an empty list, so callers that test for it may then use
  // files.front().
  std::vector<int> fds;
  for (const FloorFile& f : files) {
    const int fd = open(f.Path.c_str(), O_RDWR);
    if (fd < 0) {
      for (const int open_fd : fds) close(open_fd);
      return {};
    }
    fds.push_back(fd);
  }
  return fds;
}

}  // namespace

StepTime ReadOnce(const std::vector<std::string>& paths) {
  const StepStart start = BeginStep(paths.empty() ? "." : paths.front());
  bool ok = true;
  // The read stands before `&& ok` so that every file is read even after one has failed.
  for (const std::string& path : paths) ok = ReadThrough(path) >= 0 && ok;
  return EndStep(start, ok);
}

// Reads all files to the end, then writes only the changed bytes and syncs each file once. Opening
// and closing lie outside the timed step, but the syncs lie inside it.
StepTime WriteFloorOnce(const std::vector<FloorFile>& files) {
  const std::vector<int> fds = OpenAll(files);
  if (fds.empty()) return StepTime{};
  static std::vector<char> buffer(kReadBlock);
  const StepStart start = BeginStep(files.front().Path);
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
    for (const Change& c : *files[i].Changes) {
      // A short write counts as a failure, and once `ok` is false the remaining writes and syncs
      // are skipped.
      ok = ok && pwrite(fds[i], c.Bytes.data(), c.Bytes.size(), c.Offset) ==
                     static_cast<ssize_t>(c.Bytes.size());
    }
    ok = ok && fdatasync(fds[i]) == 0;
  }
  const StepTime step = EndStep(start, ok);
  for (int fd : fds) close(fd);
  return step;
}

// Makes one pass over each file, writing every block back whether or not it holds a change. The
// changes must be in ascending order, because `next` only moves forward.
StepTime RewriteSequentially(const std::vector<FloorFile>& files) {
  const std::vector<int> fds = OpenAll(files);
  if (fds.empty()) return StepTime{};
  static std::vector<char> buffer(kReadBlock);
  const StepStart start = BeginStep(files.front().Path);
  bool ok = true;
  for (size_t i = 0; i < files.size() && ok; ++i) {
    const std::vector<Change>& changes = *files[i].Changes;
    size_t next = 0;  // the first change that does not end before this block
    for (off_t at = 0; ok;) {
      const ssize_t n = ReadAt(fds[i], buffer.data(), buffer.size(), at);
      if (n <= 0) {
        ok = n == 0;
        break;
      }
      const int64_t block_end = static_cast<int64_t>(at) + n;
      while (next < changes.size() &&
             changes[next].Offset + static_cast<int64_t>(changes[next].Bytes.size()) <= at) {
        ++next;
      }
      for (size_t c = next; c < changes.size() && changes[c].Offset < block_end; ++c) {
        // A change may reach into the next block; each block takes its part.
        const int64_t from = std::max<int64_t>(changes[c].Offset, at);
        // With 1,000-byte blocks, a 20-byte change at offset 990 puts its first 10 bytes at the
        // end of block 0. In the block at 1,000, from = 1,000 and to = 1,010, so bytes 10 to 19 of
        // the change go to the buffer's start.
        const int64_t to = std::min<int64_t>(
            changes[c].Offset + static_cast<int64_t>(changes[c].Bytes.size()), block_end);
        if (from < to) {
          std::memcpy(buffer.data() + (from - at),
                      changes[c].Bytes.data() + (from - changes[c].Offset),
                      static_cast<size_t>(to - from));
        }
      }
      ok = pwrite(fds[i], buffer.data(), static_cast<size_t>(n), at) == n;
      at += n;
    }
    ok = ok && fdatasync(fds[i]) == 0;
  }
  const StepTime step = EndStep(start, ok);
  for (int fd : fds) close(fd);
  return step;
}

// Files of different length are caught by na != nb, as ReadAt falls short only at the end. A file
// that cannot be opened or read makes the answer false.
bool SameBytes(const std::string& a, const std::string& b) {
  const int fa = open(a.c_str(), O_RDONLY);
  const int fb = open(b.c_str(), O_RDONLY);
  bool same = fa >= 0 && fb >= 0;
  std::string block_a(kReadBlock, '\0'), block_b(kReadBlock, '\0');
  for (off_t at = 0; same;) {
    const ssize_t na = ReadAt(fa, block_a.data(), block_a.size(), at);
    const ssize_t nb = ReadAt(fb, block_b.data(), block_b.size(), at);
    if (na < 0 || na != nb) {
      same = false;
      break;
    }
    if (na == 0) break;
    same = std::memcmp(block_a.data(), block_b.data(), static_cast<size_t>(na)) == 0;
    at += na;
  }
  if (fa >= 0) close(fa);
  if (fb >= 0) close(fb);
  return same;
}
