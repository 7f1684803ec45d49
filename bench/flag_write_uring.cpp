/*
 * Writes the two flag bytes at each given file offset through io_uring, using bare system calls.
 * UringFlags opens one ring sized to the batch, passes it slices of the offsets through RunBatch,
 * and closes it whether or not they succeed. RunBatch and the kernel share the mapped queues: the
 * code fills entries and moves the submission tail, the kernel moves the completion tail, and the
 * code moves the completion head once it has read the results.
 */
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
  int Fd = -1;
  io_uring_params Params{};
  // MAP_FAILED, not null, marks a mapping that does not exist, so CloseRing can tell what there is
  // to undo.
  void* SqMap = MAP_FAILED;
  size_t SqMapSize = 0;
  void* CqMap = MAP_FAILED;
  size_t CqMapSize = 0;
  io_uring_sqe* Sqes = static_cast<io_uring_sqe*>(MAP_FAILED);
  size_t SqesSize = 0;
  unsigned* SqTail = nullptr;
  unsigned* SqMask = nullptr;
  unsigned* SqArray = nullptr;
  unsigned* CqHead = nullptr;
  unsigned* CqTail = nullptr;
  unsigned* CqMask = nullptr;
  io_uring_cqe* Cqes = nullptr;
};

unsigned* At(void* base, unsigned offset) {
  return reinterpret_cast<unsigned*>(static_cast<char*>(base) + offset);
}

// Copes with a half-opened ring; the reset at the end makes a second call do nothing.
void CloseRing(Ring* ring) {
  if (ring->Sqes != MAP_FAILED) munmap(ring->Sqes, ring->SqesSize);
  if (ring->CqMap != MAP_FAILED && ring->CqMap != ring->SqMap) munmap(ring->CqMap, ring->CqMapSize);
  if (ring->SqMap != MAP_FAILED) munmap(ring->SqMap, ring->SqMapSize);
  if (ring->Fd >= 0) close(ring->Fd);
  *ring = Ring{};
}

bool OpenRing(unsigned entries, Ring* ring, std::string* error) {
  ring->Fd = static_cast<int>(syscall(__NR_io_uring_setup, entries, &ring->Params));
  if (ring->Fd < 0) {
    *error = std::string("io_uring_setup: ") + std::strerror(errno);
    return false;
  }
  const io_uring_params& p = ring->Params;
  ring->SqMapSize = p.sq_off.array + p.sq_entries * sizeof(unsigned);
  ring->CqMapSize = p.cq_off.cqes + p.cq_entries * sizeof(io_uring_cqe);
  const bool single = p.features & IORING_FEAT_SINGLE_MMAP;
  // Both queues then share one mapping, which must reach the end of the longer one.
  if (single) ring->SqMapSize = ring->CqMapSize = std::max(ring->SqMapSize, ring->CqMapSize);
  ring->SqMap = mmap(nullptr, ring->SqMapSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE,
                     ring->Fd, IORING_OFF_SQ_RING);
  ring->CqMap = single ? ring->SqMap
                       : mmap(nullptr, ring->CqMapSize, PROT_READ | PROT_WRITE,
                              MAP_SHARED | MAP_POPULATE, ring->Fd, IORING_OFF_CQ_RING);
  ring->SqesSize = p.sq_entries * sizeof(io_uring_sqe);
  ring->Sqes =
      static_cast<io_uring_sqe*>(mmap(nullptr, ring->SqesSize, PROT_READ | PROT_WRITE,
                                      MAP_SHARED | MAP_POPULATE, ring->Fd, IORING_OFF_SQES));
  // The error text is built before CloseRing, whose system calls may change errno.
  if (ring->SqMap == MAP_FAILED || ring->CqMap == MAP_FAILED || ring->Sqes == MAP_FAILED) {
    *error = std::string("mapping the ring: ") + std::strerror(errno);
    CloseRing(ring);
    return false;
  }
  ring->SqTail = At(ring->SqMap, p.sq_off.tail);
  ring->SqMask = At(ring->SqMap, p.sq_off.ring_mask);
  ring->SqArray = At(ring->SqMap, p.sq_off.array);
  ring->CqHead = At(ring->CqMap, p.cq_off.head);
  ring->CqTail = At(ring->CqMap, p.cq_off.tail);
  ring->CqMask = At(ring->CqMap, p.cq_off.ring_mask);
  ring->Cqes = reinterpret_cast<io_uring_cqe*>(static_cast<char*>(ring->CqMap) + p.cq_off.cqes);
  return true;
}

// Returns how many entries the kernel took, or -1 with errno set.
int Enter(const Ring& ring, unsigned submit, unsigned wait) {
  return static_cast<int>(
      syscall(__NR_io_uring_enter, ring.Fd, submit, wait, IORING_ENTER_GETEVENTS, nullptr, 0));
}

// Submits one batch and waits for all of it.
bool RunBatch(Ring* ring, int fd, const int64_t* first, const int64_t* last, std::string* error) {
  const unsigned count = static_cast<unsigned>(last - first);
  unsigned tail = *ring->SqTail;
  for (const int64_t* f = first; f != last; ++f, ++tail) {
    // The tail counts on without wrapping at the ring's size; the mask picks the slot: with 8
    // entries the mask is 7, so tail 9 uses slot 1.
    const unsigned index = tail & *ring->SqMask;
    io_uring_sqe& sqe = ring->Sqes[index];
    std::memset(&sqe, 0, sizeof sqe);
    sqe.opcode = IORING_OP_WRITE;
    sqe.fd = fd;
    sqe.addr = reinterpret_cast<uint64_t>(kFlagBytes);
    sqe.len = 2;
    sqe.off = static_cast<uint64_t>(*f);
    sqe.user_data = static_cast<uint64_t>(*f);
    ring->SqArray[index] = index;
  }
  // The release store makes the filled entries visible to the kernel before the new tail that
  // announces them.
  std::atomic_ref<unsigned>(*ring->SqTail).store(tail, std::memory_order_release);
  unsigned to_submit = count, done = 0;
  while (done < count) {
    // The kernel may take only part of the batch, or a signal may end the wait. Each round offers
    // what is left and waits for what is outstanding: with 64 flags, all taken and 40 completed,
    // the next call submits 0 and waits for 24.
    const int entered = Enter(*ring, to_submit, count - done);
    if (entered < 0 && errno != EINTR) {
      *error = std::string("io_uring_enter: ") + std::strerror(errno);
      return false;
    }
    if (entered > 0) to_submit -= std::min<unsigned>(to_submit, static_cast<unsigned>(entered));
    unsigned head = *ring->CqHead;
    const unsigned cq_tail =
        std::atomic_ref<unsigned>(*ring->CqTail).load(std::memory_order_acquire);
    for (; head != cq_tail; ++head, ++done) {
      const io_uring_cqe& cqe = ring->Cqes[head & *ring->CqMask];
      // A completion carries the byte count or a negated errno, so errno itself is not consulted.
      // Completions can arrive in any order; user_data tells which offset this one belongs to.
      if (cqe.res != 2) {
        *error = "write at " + std::to_string(cqe.user_data) + ": " +
                 (cqe.res < 0 ? std::strerror(-cqe.res) : "short");
        return false;
      }
    }
    // Hands the slots back to the kernel, so it must follow the last read of them.
    std::atomic_ref<unsigned>(*ring->CqHead).store(head, std::memory_order_release);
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
  // The kernel rounds the entry count up to a power of two, so a whole batch fits. It refuses 0,
  // so the loop below never runs with a zero step.
  if (!OpenRing(batch, &ring, error)) return false;
  bool ok = true;
  for (size_t from = 0; ok && from < flags.size(); from += batch) {
    const size_t to = std::min(flags.size(), from + batch);
    ok = RunBatch(&ring, fd, flags.data() + from, flags.data() + to, error);
  }
  CloseRing(&ring);
  return ok;
}
