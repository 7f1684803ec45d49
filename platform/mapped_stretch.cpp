#include "tarn/platform/mapped_stretch.h"

#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "tarn/platform/dos_files.h"
#include "tarn/platform/host_calls.h"

namespace tarn {

namespace platform {

namespace {

int64_t PageSize() {
  static const int64_t size = ::sysconf(_SC_PAGESIZE);
  return size;
}

// The page cache holds a file in folios of up to 2 MiB (a page table's
// worth), each on its own alignment in the file. A store's fault maps the
// whole folio at once only where the mapping holds all of it, at an address
// of the same alignment; a mapping that cuts a folio makes each of its pages
// fault on its own, and at each such fault the file system prepares the
// whole folio for writing again, page by page.
constexpr int64_t kFolio = 2 << 20;

// The way out of a store that faulted. Signals are the process's, so the
// handler and its state are too.
sigjmp_buf store_escape;
volatile sig_atomic_t storing = 0;
int stretches_mapped = 0;
struct sigaction bus_action_before;

void OnBusError(int signal, siginfo_t*, void*) {
  if (storing) {
    storing = 0;
    siglongjmp(store_escape, 1);
  }
  // Not one of our stores: the fault meets the handling it had before us.
  Host.sigaction(SIGBUS, &bus_action_before, nullptr);
  Host.raise(signal);
}

bool InStretch(const MappedStretch& stretch, int64_t offset, int64_t count) {
  return stretch.Base != nullptr && offset >= stretch.From &&
         offset + count <= stretch.From + stretch.Length;
}

}  // namespace

bool MapStretch(int16_t number, int64_t position, int64_t count, MappedStretch& stretch) {
  stretch = MappedStretch{};
  stretch.Number = number;
  stretch.Fd = HostDescriptor(number);
  if (position < 1 || count <= 0) return false;
  const int64_t from = (position - 1) / kFolio * kFolio;
  struct stat st;
  if (Retried([&] { return Host.fstat(stretch.Fd, &st); }) != 0) return false;
  int64_t end =
      std::min<int64_t>((position - 1 + count + kFolio - 1) / kFolio * kFolio, st.st_size);
  // A pwrite past the file-size limit fails, where a store would not: the
  // flags there, and the putting back of them, go the same way.
  struct rlimit limit;
  if (Host.getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    end = std::min<int64_t>(end, static_cast<int64_t>(limit.rlim_cur) / PageSize() * PageSize());
  }
  if (end <= position - 1) return false;
  // Address space with room to place the file's folios on their own
  // alignment, then the file mapped over part of it.
  const size_t reserved = static_cast<size_t>(end - from + kFolio);
  void* room =
      Host.mmap(nullptr, reserved, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (room == MAP_FAILED) return false;
  const uintptr_t start = reinterpret_cast<uintptr_t>(room);
  const uintptr_t placed =
      start + ((static_cast<uintptr_t>(from) - start) & static_cast<uintptr_t>(kFolio - 1));
  void* base = Host.mmap(reinterpret_cast<void*>(placed), static_cast<size_t>(end - from),
                         PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, stretch.Fd, from);
  if (base == MAP_FAILED) {
    Host.munmap(room, reserved);
    return false;
  }
  if (stretches_mapped++ == 0) {
    // No SIGBUS is masked while the handler runs, so leaving it by a jump
    // that keeps the signal mask as it is needs no call to the host.
    struct sigaction action {};
    action.sa_sigaction = OnBusError;
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    Host.sigaction(SIGBUS, &action, &bus_action_before);
  }
  stretch.Room = room;
  stretch.RoomLength = static_cast<int64_t>(reserved);
  stretch.Base = static_cast<uint8_t*>(base);
  stretch.From = from;
  stretch.Length = end - from;
  return true;
}

bool TryStoreBytes(MappedStretch& stretch, int64_t position, const uint8_t* bytes, int64_t count,
                   const uint8_t* previous) {
  const int64_t offset = position - 1;
  if (!InStretch(stretch, offset, count)) {
    return TryPutBytes(stretch.Number, position, bytes, count, previous);
  }
  if (sigsetjmp(store_escape, 0) == 0) {
    storing = 1;
    Host.store_mapped(stretch.Fd, stretch.Base + (offset - stretch.From), offset, bytes,
                      static_cast<size_t>(count));
    storing = 0;
    return true;
  }
  // The store faulted. A file that ends before the store's end now was cut
  // short meanwhile: writing there would only make it longer again.
  struct stat st;
  if (Retried([&] { return Host.fstat(stretch.Fd, &st); }) == 0 && st.st_size < offset + count) {
    bool left_part = false;
    if (st.st_size > offset) {
      // The part still in the file may have been stored before the fault.
      left_part = previous == nullptr ||
                  !TryPutBytes(stretch.Number, position, previous, st.st_size - offset);
    }
    NoteFailedWrite(stretch.Number, FileError::kCutShort, left_part);
    return false;
  }
  // The page could not be made writable: the disk tells why, or takes the
  // bytes after all.
  return TryPutBytes(stretch.Number, position, bytes, count, previous);
}

void UnmapStretch(MappedStretch& stretch) {
  if (stretch.Base == nullptr) return;
  Host.munmap(stretch.Room, static_cast<size_t>(stretch.RoomLength));
  stretch.Base = nullptr;
  if (--stretches_mapped == 0) Host.sigaction(SIGBUS, &bus_action_before, nullptr);
}

}  // namespace platform

}  // namespace tarn
