// The purge's deleted flags written through io_uring, set up and driven with
// the raw system calls: every flag one IORING_OP_WRITE of its 2 bytes,
// submitted `batch` at a time, each batch waited for before the next.
#ifndef TARN_BENCH_FLAG_WRITE_URING_H_
#define TARN_BENCH_FLAG_WRITE_URING_H_

#include <cstdint>
#include <string>
#include <vector>

// Whether the kernel grants a ring; `why` says why not.
bool UringAvailable(std::string* why);

// False with `error` set when a ring cannot be had or a write fails.
bool UringFlags(int fd, const std::vector<int64_t>& flags, unsigned batch, std::string* error);

#endif  // TARN_BENCH_FLAG_WRITE_URING_H_
