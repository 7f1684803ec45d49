/*
 * Gets a file's length through DOS interrupt 21h by opening the file, seeking to its end and
 * closing it, and uses that length to decide how to delete it.
 */
#include "tarn/line/file_probe.h"

#include "tarn/pc/cpu.h"
#include "tarn/pc/memory.h"
#include "tarn/platform/dos_files.h"
#include "tarn/platform/file_number.h"

namespace tarn {

void FileSizeProbe(const std::string& name, int32_t& size) {
  using namespace pc;
  CopyToMemory(kTransferArea, name.substr(0, 127) + std::string(1, '\0'));
  Registers r;
  r.AX = 0x3D40;  // open for reading, others may do anything
  r.DS = kTransferArea.Segment;
  r.DX = kTransferArea.Offset;
  CallInterrupt(0x21, r);
  if (r.Carry) {
    // DOS error 3 is "path not found"; other failures, such as 2 for a missing file, count as
    // length 0.
    size = r.AX == 3 ? -1 : 0;
    return;
  }
  const uint16_t handle = r.AX;
  r = Registers{};
  // Seeks 0 bytes from the end; the new position comes back in DX:AX, so DX 1 and AX 2 mean 65538.
  r.AX = 0x4202;
  r.BX = handle;
  CallInterrupt(0x21, r);
  const int32_t length = static_cast<int32_t>((static_cast<uint32_t>(r.DX) << 16) | r.AX);
  r = Registers{};
  r.AX = 0x3E00;
  r.BX = handle;
  CallInterrupt(0x21, r);
  size = length;
}

void DeleteFileQuietly(const std::string& name) {
  int32_t size = 0;
  FileSizeProbe(name, size);
  if (size > 0) {
    platform::DeleteFile(name);
  } else if (size == 0) {
    // Missing or unreadable: make sure it exists, then delete it.
    platform::ScopedFileNumber number(platform::LowestFreeFileNumber());
    platform::OpenFile(name, platform::FileMode::kBinary, platform::FileAccess::kReadWrite, number,
                       1);
    number.Close();
    platform::DeleteFile(name);
  }
}

}  // namespace tarn
