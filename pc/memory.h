// The emulated PC's memory: the first megabyte of a real-mode machine, where
// the interrupt vector table lives at 0000:0000 and the drivers' data and the
// buffers handed to the DOS and BIOS services are addressed segment:offset.
#ifndef TARN_PC_MEMORY_H_
#define TARN_PC_MEMORY_H_

#include <cstdint>
#include <string>

namespace tarn {

namespace pc {

constexpr uint32_t kMemorySize = 0x100000;

struct FarAddress {
  uint16_t Segment = 0;
  uint16_t Offset = 0;
  friend bool operator==(const FarAddress&, const FarAddress&) = default;
};

// segment * 16 + offset, wrapped at one megabyte as on the 8086.
uint32_t LinearAddress(FarAddress address);

uint8_t ReadMemoryByte(FarAddress address);
void WriteMemoryByte(FarAddress address, uint8_t value);
uint16_t ReadMemoryWord(FarAddress address);
void WriteMemoryWord(FarAddress address, uint16_t value);

// Copies bytes in and out of emulated memory.
void CopyToMemory(FarAddress address, const std::string& bytes);
std::string CopyFromMemory(FarAddress address, uint32_t count);
// The bytes at `address` up to (not including) the first zero byte, at most `limit`.
std::string ReadZeroTerminated(FarAddress address, uint32_t limit);

// A scratch area in the program's data segment through which callers pass
// names and blocks to the services (DS:DX, ES:BX).
constexpr FarAddress kTransferArea{0x2000, 0x0000};
constexpr uint32_t kTransferAreaSize = 0x10000;

}  // namespace pc

}  // namespace tarn

#endif  // TARN_PC_MEMORY_H_
