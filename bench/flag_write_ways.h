// Ways of writing the purge's deleted flags into email.dat: each writes the
// 2-byte flag {1, 0} at every given offset and nothing else, so the file ends
// up with exactly the purge's bytes; the caller syncs the file afterwards.
// All but io_uring (flag_write_uring.h) live here.
#ifndef TARN_BENCH_FLAG_WRITE_WAYS_H_
#define TARN_BENCH_FLAG_WRITE_WAYS_H_

#include <cstdint>
#include <string>
#include <vector>

// The flag's bytes as the purge writes them: 1, little-endian.
inline constexpr char kFlagBytes[2] = {1, 0};

// One pwrite per flag, in file order; with `write_behind` above 0 the written
// part of the file is also sent on towards the disk with
// sync_file_range(SYNC_FILE_RANGE_WRITE) each time the flags pass another
// `write_behind` bytes. False with `error` set on a failed call.
bool PwriteFlags(int fd, const std::vector<int64_t>& flags, int64_t write_behind,
                 std::string* error);

// A shared writable mapping of the whole file and a 2-byte store per flag.
// With `Populate` the pages that hold flags are first faulted in writable
// with madvise(MADV_POPULATE_WRITE), run by run: pages less than
// `PopulateGap` pages apart form one run, so where flags are dense the
// whole stretch is one call (pages between two flagged ones are dirtied
// too, and written back as the page cache holds them). `WriteBehind` as
// for PwriteFlags.
struct MapSettings {
  bool Populate = false;
  int64_t PopulateGap = 8;
  int64_t WriteBehind = 0;
};
bool MapFlags(int fd, int64_t file_size, const std::vector<int64_t>& flags,
              const MapSettings& settings, std::string* error);

// The flags split into `threads` slices of file order, each slice written by
// its own thread: with pwrite, or with stores into one shared mapping (its
// runs populated as above).
bool PwriteFlagsThreaded(int fd, const std::vector<int64_t>& flags, int threads,
                         std::string* error);
bool MapFlagsThreaded(int fd, int64_t file_size, const std::vector<int64_t>& flags, int threads,
                      std::string* error);

// Each `stretch` of the file (from its start, whole stretches) by the way that
// suits its flags: where it holds `dense` flags or more, stores into a shared
// mapping after populating the stretch; elsewhere one pwrite per flag, which
// leaves the disk only each flag's own block to write, where a store dirties
// the whole folio of the page cache (up to 1 MiB with large folios).
bool MixedFlags(int fd, int64_t file_size, const std::vector<int64_t>& flags, int64_t stretch,
                int64_t dense, std::string* error);

#endif  // TARN_BENCH_FLAG_WRITE_WAYS_H_
