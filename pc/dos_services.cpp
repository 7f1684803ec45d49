/*
 * Answers INT 21h by turning register values into host file calls and vector table accesses.
 * DosService branches on AH; the file functions share one map from DOS handle numbers to host
 * descriptors, and they report through the carry flag and AX. ResetDosServices has to run after
 * ResetCpu, which takes the routine and its vector away.
 */
#include "pc/dos_services.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>

#include "pc/cpu.h"
#include "pc/memory.h"
#include "platform/dos_names.h"
#include "platform/host_calls.h"

namespace tarn {

namespace pc {
namespace {

constexpr uint16_t kFirstHandle = 5;  // 0-4 are the standard devices

std::map<uint16_t, int>& Handles() {
  static std::map<uint16_t, int> handles;
  return handles;
}

void Fail(Registers& r, uint16_t error) {
  r.carry = true;
  r.ax = error;
}

// Bits 0-1 of AL pick the access mode, with 3 treated as read and write; the other bits are
// ignored.
void Open(Registers& r) {
  const std::string name = ReadZeroTerminated({r.ds, r.dx}, 128);
  const platform::ResolvedName resolved = platform::ResolveDosName(name);
  if (resolved.Status == platform::NameStatus::kPathNotFound ||
      resolved.Status == platform::NameStatus::kDriveNotMapped) {
    return Fail(r, 3);
  }
  if (resolved.Status == platform::NameStatus::kMissing || name.empty()) return Fail(r, 2);
  const char* path = resolved.HostPath.c_str();
  struct stat info {};
  if (platform::Retried([&] { return platform::Host.stat(path, &info); }) != 0) return Fail(r, 2);
  // The host would let a directory be opened for reading, so it is refused here with access
  // denied.
  if (S_ISDIR(info.st_mode)) return Fail(r, 5);
  const int access = r.al() & 0x03;
  const int flags = access == 0 ? O_RDONLY : access == 1 ? O_WRONLY : O_RDWR;
  const int fd = platform::Retried([&] { return platform::Host.open(path, flags | O_CLOEXEC, 0); });
  if (fd < 0) return Fail(r, errno == ENOENT ? 2 : 5);
  // The lowest free number is given out: with 5 and 7 open, the next open gets 6.
  uint16_t handle = kFirstHandle;
  while (Handles().count(handle)) ++handle;
  Handles()[handle] = fd;
  r.carry = false;
  r.ax = handle;
}

void Close(Registers& r) {
  auto found = Handles().find(r.bx);
  if (found == Handles().end()) return Fail(r, 6);
  platform::Host.close(found->second);  // a close is not retried: the descriptor is gone
  Handles().erase(found);
  r.carry = false;
}

void Seek(Registers& r) {
  auto found = Handles().find(r.bx);
  if (found == Handles().end()) return Fail(r, 6);
  const int whence = r.al() == 0 ? SEEK_SET : r.al() == 1 ? SEEK_CUR : SEEK_END;
  // CX:DX is one signed distance: CX=FFFFh with DX=FFF0h moves back 16 bytes. A move to before the
  // start of the file makes lseek fail and gives error 1.
  const int32_t distance = static_cast<int32_t>((static_cast<uint32_t>(r.cx) << 16) | r.dx);
  const off_t at = platform::Host.lseek(found->second, distance, whence);
  if (at < 0) return Fail(r, 1);
  r.carry = false;
  r.ax = static_cast<uint16_t>(at);
  r.dx = static_cast<uint16_t>(static_cast<uint32_t>(at) >> 16);
}

void DosService(Registers& r) {
  switch (r.ah()) {
    case 0x25:
      WriteVector(r.al(), FarAddress{r.ds, r.dx});
      break;
    case 0x35: {
      const FarAddress v = ReadVector(r.al());
      r.es = v.segment;
      r.bx = v.offset;
      break;
    }
    case 0x3D:
      Open(r);
      break;
    case 0x3E:
      Close(r);
      break;
    case 0x42:
      Seek(r);
      break;
    default:
      Fail(r, 1);  // invalid function
      break;
  }
}

}  // namespace

void ResetDosServices() {
  // The map is the only record of these descriptors, so they are closed before it is cleared.
  for (auto& [handle, fd] : Handles()) platform::Host.close(fd);
  Handles().clear();
  WriteVector(0x21, RegisterRoutine(DosService, kDosSegment));
}

int OpenDosHandleCount() {
  return static_cast<int>(Handles().size());
}

}  // namespace pc

}  // namespace tarn
