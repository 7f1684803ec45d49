/*
 * Puts the two flag bytes at given offsets of a file, either by pwrite or by stores into a shared
 * mapping. PwriteSlice and StoreSlice do the writing for one range of offsets, and the public
 * functions differ in how they cut the list and which of the two they call. The write-behind and
 * run-building steps move forward only, so offsets must be in ascending order. Functions that map
 * the file unmap it after the last store, on failure too.
 */
#include "tarn/bench/flag_write_ways.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

namespace {

constexpr int64_t kPage = 4096;

// Reads errno, so it has to be called before anything else can change it.
std::string Failed(const char* call, int64_t at) {
  return std::string(call) + " at " + std::to_string(at) + ": " + std::strerror(errno);
}

// Sends the file from `*sent` up to the boundary below `at` on towards the
// disk once `at` has passed `*sent` by `interval` bytes or more.
bool WriteBehind(int fd, int64_t at, int64_t interval, int64_t* sent, std::string* error) {
  if (interval <= 0 || at - *sent < interval) return true;
  // Rounds down to a multiple of the interval: with interval 1000, nothing sent yet and `at` 2500,
  // bytes 0 to 1999 go out and the next call to act is one with `at` 3000 or more. An interval of
  // 0 turns this off.
  const int64_t upto = at / interval * interval;
  if (sync_file_range(fd, *sent, upto - *sent, SYNC_FILE_RANGE_WRITE) != 0) {
    *error = Failed("sync_file_range", *sent);
    return false;
  }
  *sent = upto;
  return true;
}

bool PwriteSlice(int fd, const int64_t* first, const int64_t* last, int64_t write_behind,
                 std::string* error) {
  int64_t sent = 0;
  for (const int64_t* f = first; f != last; ++f) {
    if (!WriteBehind(fd, *f, write_behind, &sent, error)) return false;
    if (pwrite(fd, kFlagBytes, 2, *f) != 2) {
      *error = Failed("pwrite", *f);
      return false;
    }
  }
  return true;
}

// Populates the runs of flagged pages of one slice, then stores its flags.
bool StoreSlice(char* base, int fd, const int64_t* first, const int64_t* last,
                const MapSettings& settings, std::string* error) {
  if (settings.Populate) {
    for (const int64_t* f = first; f != last;) {
      const int64_t run_first = *f / kPage;
      int64_t run_last = run_first;
      // The first flag always enters, as its page equals run_last, so each run consumes at least
      // one flag. With a gap of 8, a flag at 4095 ends on page 1, and one at 40000 (page 9) still
      // joins: pages 0 to 9 are populated in one call.
      for (; f != last && *f / kPage <= run_last + settings.PopulateGap; ++f) {
        run_last = (*f + 1) / kPage;  // a flag may straddle two pages
      }
      if (madvise(base + run_first * kPage, static_cast<size_t>(run_last - run_first + 1) * kPage,
                  MADV_POPULATE_WRITE) != 0) {
        *error = Failed("madvise(MADV_POPULATE_WRITE)", run_first * kPage);
        return false;
      }
    }
  }
  int64_t sent = 0;
  for (const int64_t* f = first; f != last; ++f) {
    if (!WriteBehind(fd, *f, settings.WriteBehind, &sent, error)) return false;
    std::memcpy(base + *f, kFlagBytes, 2);
  }
  return true;
}

// The caller must unmap the result with the same size. A shared writable mapping needs `fd` open
// for reading and writing, and mmap refuses a size of 0, so an empty file yields null.
char* MapFile(int fd, int64_t file_size, std::string* error) {
  void* base =
      mmap(nullptr, static_cast<size_t>(file_size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (base == MAP_FAILED) {
    *error = Failed("mmap", 0);
    return nullptr;
  }
  return static_cast<char*>(base);
}

// Runs `work(first, last, error)` on `threads` slices of the flags at once.
template <typename Work>
bool InSlices(const std::vector<int64_t>& flags, int threads, Work work, std::string* error) {
  std::vector<std::thread> running;
  std::vector<std::string> errors(static_cast<size_t>(threads));
  // One char per thread, not vector<bool>, whose packed bits would make neighbouring threads write
  // the same memory.
  std::vector<char> ok(static_cast<size_t>(threads), 0);
  // Rounded up so that no flag is left over: 10 flags on 4 threads give slices of 3, 3, 3 and 1.
  // With 5 flags the slices are 2, 2, 1 and 0, the clamping below keeping the last one in range.
  // `threads` must be at least 1.
  const size_t per = (flags.size() + static_cast<size_t>(threads) - 1) / threads;
  for (int t = 0; t < threads; ++t) {
    const size_t from = std::min(flags.size(), per * static_cast<size_t>(t));
    const size_t to = std::min(flags.size(), from + per);
    running.emplace_back([&, t, from, to] {
      ok[static_cast<size_t>(t)] =
          work(flags.data() + from, flags.data() + to, &errors[static_cast<size_t>(t)]);
    });
  }
  // Every thread is joined before a result is read, so one failure does not stop the other slices;
  // the error of the earliest failed slice is reported.
  for (std::thread& r : running) r.join();
  for (int t = 0; t < threads; ++t) {
    if (!ok[static_cast<size_t>(t)]) {
      *error = errors[static_cast<size_t>(t)];
      return false;
    }
  }
  return true;
}

}  // namespace

bool PwriteFlags(int fd, const std::vector<int64_t>& flags, int64_t write_behind,
                 std::string* error) {
  return PwriteSlice(fd, flags.data(), flags.data() + flags.size(), write_behind, error);
}

bool MapFlags(int fd, int64_t file_size, const std::vector<int64_t>& flags,
              const MapSettings& settings, std::string* error) {
  char* base = MapFile(fd, file_size, error);
  if (!base) return false;
  const bool ok = StoreSlice(base, fd, flags.data(), flags.data() + flags.size(), settings, error);
  munmap(base, static_cast<size_t>(file_size));
  return ok;
}

bool PwriteFlagsThreaded(int fd, const std::vector<int64_t>& flags, int threads,
                         std::string* error) {
  return InSlices(
      flags, threads,
      [fd](const int64_t* first, const int64_t* last, std::string* e) {
        return PwriteSlice(fd, first, last, 0, e);
      },
      error);
}

bool MapFlagsThreaded(int fd, int64_t file_size, const std::vector<int64_t>& flags, int threads,
                      std::string* error) {
  char* base = MapFile(fd, file_size, error);
  if (!base) return false;
  MapSettings settings;
  settings.Populate = true;
  const bool ok = InSlices(
      flags, threads,
      [&](const int64_t* first, const int64_t* last, std::string* e) {
        return StoreSlice(base, fd, first, last, settings, e);
      },
      error);
  // InSlices has joined its threads by now, so none still stores through `base`.
  munmap(base, static_cast<size_t>(file_size));
  return ok;
}

bool MixedFlags(int fd, int64_t file_size, const std::vector<int64_t>& flags, int64_t stretch,
                int64_t dense, std::string* error) {
  char* base = MapFile(fd, file_size, error);
  if (!base) return false;
  MapSettings settings;
  settings.Populate = true;
  // When `stretch` is a multiple of the page size, two flags in it are always fewer pages apart
  // than this gap, so StoreSlice cannot split them.
  settings.PopulateGap = stretch / kPage;  // one run per dense stretch
  bool ok = true;
  for (const int64_t *f = flags.data(), *end = flags.data() + flags.size(); ok && f != end;) {
    // The start of the next stretch: with `stretch` 1048576, a flag at 1500000 gives 2097152. It
    // lies above *f, so `next` moves at least one flag on and the loop ends.
    const int64_t upto = (*f / stretch + 1) * stretch;
    const int64_t* next = std::lower_bound(f, end, upto);
    ok = next - f >= dense ? StoreSlice(base, fd, f, next, settings, error)
                           : PwriteSlice(fd, f, next, 0, error);
    f = next;
  }
  munmap(base, static_cast<size_t>(file_size));
  return ok;
}
