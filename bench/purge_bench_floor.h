// What the purge is measured against, each step on its own fresh copy of the
// files and timed with the files warm in the page cache:
// - one reading of both files (1 MiB reads), for a run where none qualify;
// - the write floor, the least any purge must do: read both files once in
//   1 MiB reads, then write the bytes the purge changed (found by comparing
//   the files before and after it) with one pwrite per changed record, in
//   file order, and one fdatasync per file;
// - the sequential bound: read both files once and rewrite them in place
//   front to back in 1 MiB writes with the purge's changes in them, then one
//   fdatasync per file; what a purge that rewrote everything would cost.
#ifndef TARN_BENCH_PURGE_BENCH_FLOOR_H_
#define TARN_BENCH_PURGE_BENCH_FLOOR_H_

#include <cstdint>
#include <string>
#include <vector>

// Reads the file to its end in 1 MiB reads; returns the bytes read, or -1.
int64_t ReadThrough(const std::string& path);

// The bytes of one record that the purge changed: its first to its last
// changed byte, as the purge left them.
struct Change {
  int64_t Offset = 0;
  std::string Bytes;
};

// The changed records of `after` against `before`, in file order. A record
// that is longer in `after` counts as changed from its first new byte on.
// False with `error` set when a file cannot be read.
bool ChangedRecords(const std::string& before_path, const std::string& after_path,
                    int64_t record_length, std::vector<Change>* changes, std::string* error);

// One file of a timed step and the changes to write into it.
struct FloorFile {
  std::string Path;
  const std::vector<Change>* Changes = nullptr;
};

// A timed step: its seconds, the bytes the bench process had sent towards
// the disk meanwhile (write_bytes of /proc/self/io: the page-cache pages it
// dirtied, whole, counted when dirtied), and what the disk under the files
// wrote meanwhile, from any writer. `seconds` is -1 on a failure, the bytes
// -1 when not counted.
struct StepTime {
  double Seconds = -1;
  int64_t WriteBytes = -1;
  int64_t DiskWriteBytes = -1;
};

// One reading of every file in 1 MiB reads.
StepTime ReadOnce(const std::vector<std::string>& paths);

// One reading of every file in 1 MiB reads, then each file's changes with
// one pwrite each and one fdatasync.
StepTime WriteFloorOnce(const std::vector<FloorFile>& files);

// Each file read block by block and every block written back in place with
// the changes that fall in it, then one fdatasync per file.
StepTime RewriteSequentially(const std::vector<FloorFile>& files);

// Whether two files hold the same bytes.
bool SameBytes(const std::string& a, const std::string& b);

// write_bytes of /proc/self/io; -1 when the kernel does not count it. A
// reaped child's count joins its parent's, so only a span without a reaped
// child is the bench's own.
int64_t OwnWriteBytes();

#endif  // TARN_BENCH_PURGE_BENCH_FLOOR_H_
