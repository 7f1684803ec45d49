#include "tarn/bench/flag_write_uring.h"

#include <linux/io_uring.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "tarn/bench/flag_write_ways.h"

namespace {

// One ring and its three mappings.
struct Ring {
  int fd = -1;
  io_uring_params params{};
  void* sq_map = MAP_FAILED;
  size_t sq_map_size = 0;
  void* cq_map = MAP_FAILED;
  size_t cq_map_size = 0;
  io_uring_sqe* sqes = static_cast<io_uring_sqe*>(MAP_FAILED);
  size_t sqes_size = 0;
  unsigned* sq_tail = nullptr;
  unsigned* sq_mask = nullptr;
  unsigned* sq_array = nullptr;
  unsigned* cq_head = nullptr;
  unsigned* cq_tail = nullptr;
  unsigned* cq_mask = nullptr;
  io_uring_cqe* cqes = nullptr;
};

unsigned* At(void* base, unsigned offset) {
  return reinterpret_cast<unsigned*>(static_cast<char*>(base) + offset);
}

void CloseRing(Ring* ring) {
  if (ring->sqes != MAP_FAILED) munmap(ring->sqes, ring->sqes_size);
  if (ring->cq_map != MAP_FAILED && ring->cq_map != ring->sq_map)
    munmap(ring->cq_map, ring->cq_map_size);
  if (ring->sq_map != MAP_FAILED) munmap(ring->sq_map, ring->sq_map_size);
  if (ring->fd >= 0) close(ring->fd);
  *ring = Ring{};
}

bool OpenRing(unsigned entries, Ring* ring, std::string* error) {
  ring->fd = static_cast<int>(syscall(__NR_io_uring_setup, entries, &ring->params));
  if (ring->fd < 0) {
    *error = std::string("io_uring_setup: ") + std::strerror(errno);
    return false;
  }
  const io_uring_params& p = ring->params;
  ring->sq_map_size = p.sq_off.array + p.sq_entries * sizeof(unsigned);
  ring->cq_map_size = p.cq_off.cqes + p.cq_entries * sizeof(io_uring_cqe);
  const bool single = p.features & IORING_FEAT_SINGLE_MMAP;
  if (single)
    ring->sq_map_size = ring->cq_map_size = std::max(ring->sq_map_size, ring->cq_map_size);
  ring->sq_map = mmap(nullptr, ring->sq_map_size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE,
                      ring->fd, IORING_OFF_SQ_RING);
  ring->cq_map = single ? ring->sq_map
                        : mmap(nullptr, ring->cq_map_size, PROT_READ | PROT_WRITE,
                               MAP_SHARED | MAP_POPULATE, ring->fd, IORING_OFF_CQ_RING);
  ring->sqes_size = p.sq_entries * sizeof(io_uring_sqe);
  ring->sqes =
      static_cast<io_uring_sqe*>(mmap(nullptr, ring->sqes_size, PROT_READ | PROT_WRITE,
                                      MAP_SHARED | MAP_POPULATE, ring->fd, IORING_OFF_SQES));
  if (ring->sq_map == MAP_FAILED || ring->cq_map == MAP_FAILED || ring->sqes == MAP_FAILED) {
    *error = std::string("mapping the ring: ") + std::strerror(errno);
    CloseRing(ring);
    return false;
  }
  ring->sq_tail = At(ring->sq_map, p.sq_off.tail);
  ring->sq_mask = At(ring->sq_map, p.sq_off.ring_mask);
  ring->sq_array = At(ring->sq_map, p.sq_off.array);
  ring->cq_head = At(ring->cq_map, p.cq_off.head);
  ring->cq_tail = At(ring->cq_map, p.cq_off.tail);
  ring->cq_mask = At(ring->cq_map, p.cq_off.ring_mask);
  ring->cqes = reinterpret_cast<io_uring_cqe*>(static_cast<char*>(ring->cq_map) + p.cq_off.cqes);
  return true;
}

int Enter(const Ring& ring, unsigned submit, unsigned wait) {
  return static_cast<int>(
      syscall(__NR_io_uring_enter, ring.fd, submit, wait, IORING_ENTER_GETEVENTS, nullptr, 0));
}

// Submits one batch and waits for all of it.
bool RunBatch(Ring* ring, int fd, const int64_t* first, const int64_t* last, std::string* error) {
  const unsigned count = static_cast<unsigned>(last - first);
  unsigned tail = *ring->sq_tail;
  for (const int64_t* f = first; f != last; ++f, ++tail) {
    const unsigned index = tail & *ring->sq_mask;
    io_uring_sqe& sqe = ring->sqes[index];
    std::memset(&sqe, 0, sizeof sqe);
    sqe.opcode = IORING_OP_WRITE;
    sqe.fd = fd;
    sqe.addr = reinterpret_cast<uint64_t>(kFlagBytes);
    sqe.len = 2;
    sqe.off = static_cast<uint64_t>(*f);
    sqe.user_data = static_cast<uint64_t>(*f);
    ring->sq_array[index] = index;
  }
  std::atomic_ref<unsigned>(*ring->sq_tail).store(tail, std::memory_order_release);
  unsigned to_submit = count, done = 0;
  while (done < count) {
    const int entered = Enter(*ring, to_submit, count - done);
    if (entered < 0 && errno != EINTR) {
      *error = std::string("io_uring_enter: ") + std::strerror(errno);
      return false;
    }
    if (entered > 0) to_submit -= std::min<unsigned>(to_submit, static_cast<unsigned>(entered));
    unsigned head = *ring->cq_head;
    const unsigned cq_tail =
        std::atomic_ref<unsigned>(*ring->cq_tail).load(std::memory_order_acquire);
    for (; head != cq_tail; ++head, ++done) {
      const io_uring_cqe& cqe = ring->cqes[head & *ring->cq_mask];
      if (cqe.res != 2) {
        *error = "write at " + std::to_string(cqe.user_data) + ": " +
                 (cqe.res < 0 ? std::strerror(-cqe.res) : "short");
        return false;
      }
    }
    std::atomic_ref<unsigned>(*ring->cq_head).store(head, std::memory_order_release);
  }
  return true;
}

}  // namespace

bool UringAvailable(std::string* why) {
  Ring ring;
  if (!OpenRing(8, &ring, why)) return false;
  CloseRing(&ring);
  return true;
}

bool UringFlags(int fd, const std::vector<int64_t>& flags, unsigned batch, std::string* error) {
  Ring ring;
  if (!OpenRing(batch, &ring, error)) return false;
  bool ok = true;
  for (size_t from = 0; ok && from < flags.size(); from += batch) {
    const size_t to = std::min(flags.size(), from + batch);
    ok = RunBatch(&ring, fd, flags.data() + from, flags.data() + to, error);
  }
  CloseRing(&ring);
  return ok;
}
