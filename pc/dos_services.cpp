#include "tarn/pc/dos_services.h"

#include <unistd.h>

#include <map>
#include <string>

#include "tarn/pc/cpu.h"
#include "tarn/pc/memory.h"
#include "tarn/pc/pc_state.h"
#include "tarn/platform/dos_files.h"
#include "tarn/platform/host_calls.h"

namespace tarn {

namespace pc {
namespace {

constexpr uint16_t kFirstHandle = 5;  // 0-4 are the standard devices

// DOS's error codes.
constexpr uint16_t kInvalidFunction = 1;
constexpr uint16_t kFileNotFound = 2;
constexpr uint16_t kPathNotFound = 3;
constexpr uint16_t kAccessDenied = 5;
constexpr uint16_t kInvalidHandle = 6;
constexpr uint16_t kInvalidAccessCode = 12;

void Fail(Registers& r, uint16_t error) {
  r.Carry = true;
  r.AX = error;
}

// The DOS error code that stands for a failure of the platform's open.
uint16_t DosErrorOf(platform::FileError error) {
  switch (error) {
    case platform::FileError::kFileNotFound:
      return kFileNotFound;
    case platform::FileError::kPathNotFound:
    case platform::FileError::kDriveNotMapped:
      return kPathNotFound;
    default:
      // A directory, a FIFO, a device, a refused link or a refused access:
      // DOS has one word for all of them.
      return kAccessDenied;
  }
}

// Opened as the file layer opens a data file in place: never waiting (a FIFO
// at the name would hold the line's program for ever), regular files only,
// a link followed only to an existing file, and exactly the access asked for.
void Open(Registers& r) {
  const std::string name = ReadZeroTerminated({r.DS, r.DX}, 128);
  if (name.empty()) return Fail(r, kFileNotFound);
  const int access_code = r.AL() & 0x03;
  if (access_code == 3) return Fail(r, kInvalidAccessCode);
  const platform::FileAccess access = access_code == 0   ? platform::FileAccess::kRead
                                      : access_code == 1 ? platform::FileAccess::kWrite
                                                         : platform::FileAccess::kReadWrite;
  platform::FileError error = platform::FileError::kDeviceError;
  const int fd =
      platform::OpenExistingOnHost(name, access, platform::LinkRule::kFollowToExisting, error);
  if (fd < 0) return Fail(r, DosErrorOf(error));
  uint16_t handle = kFirstHandle;
  while (Pc.DosHandles.count(handle)) ++handle;
  Pc.DosHandles[handle] = fd;
  r.Carry = false;
  r.AX = handle;
}

void Close(Registers& r) {
  auto found = Pc.DosHandles.find(r.BX);
  if (found == Pc.DosHandles.end()) return Fail(r, kInvalidHandle);
  platform::Host.close(found->second);  // a close is not retried: the descriptor is gone
  Pc.DosHandles.erase(found);
  r.Carry = false;
}

void Seek(Registers& r) {
  auto found = Pc.DosHandles.find(r.BX);
  if (found == Pc.DosHandles.end()) return Fail(r, kInvalidHandle);
  const int whence = r.AL() == 0 ? SEEK_SET : r.AL() == 1 ? SEEK_CUR : SEEK_END;
  const int32_t distance = static_cast<int32_t>((static_cast<uint32_t>(r.CX) << 16) | r.DX);
  const off_t at = platform::Host.lseek(found->second, distance, whence);
  if (at < 0) return Fail(r, kInvalidFunction);
  r.Carry = false;
  r.AX = static_cast<uint16_t>(at);
  r.DX = static_cast<uint16_t>(static_cast<uint32_t>(at) >> 16);
}

void DosService(Registers& r) {
  switch (r.AH()) {
    case 0x25:
      WriteVector(r.AL(), FarAddress{r.DS, r.DX});
      break;
    case 0x35: {
      const FarAddress v = ReadVector(r.AL());
      r.ES = v.Segment;
      r.BX = v.Offset;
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
      Fail(r, kInvalidFunction);
      break;
  }
}

}  // namespace

void CloseDosHandles() {
  for (auto& [handle, fd] : Pc.DosHandles) platform::Host.close(fd);
  Pc.DosHandles.clear();
}

void PowerOnDosServices() {
  WriteVector(0x21, RegisterRoutine(DosService, kDosSegment));
}

int OpenDosHandleCount() {
  return static_cast<int>(Pc.DosHandles.size());
}

}  // namespace pc

}  // namespace tarn
