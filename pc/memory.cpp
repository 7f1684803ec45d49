/*
 * Every access here goes through LinearAddress, so no address can index outside Pc.Memory. Words
 * and blocks are built from single bytes, and their offsets wrap at 64 KB within the segment.
 */
#include "tarn/pc/memory.h"

#include "tarn/pc/pc_state.h"

namespace tarn {

namespace pc {

uint32_t LinearAddress(FarAddress address) {
  // The mask works because the size is a power of two: FFFF:0010 gives FFFF0h + 10h = 100000h,
  // which wraps to 0.
  return ((static_cast<uint32_t>(address.Segment) << 4) + address.Offset) & (kMemorySize - 1);
}

uint8_t ReadMemoryByte(FarAddress address) {
  return Pc.Memory[LinearAddress(address)];
}

void WriteMemoryByte(FarAddress address, uint8_t value) {
  Pc.Memory[LinearAddress(address)] = value;
}

uint16_t ReadMemoryWord(FarAddress address) {
  FarAddress high = address;
  // A word at offset FFFFh has its high byte at offset 0 of the same segment.
  high.Offset = static_cast<uint16_t>(high.Offset + 1);
  return static_cast<uint16_t>(ReadMemoryByte(address) | (ReadMemoryByte(high) << 8));
}

void WriteMemoryWord(FarAddress address, uint16_t value) {
  FarAddress high = address;
  high.Offset = static_cast<uint16_t>(high.Offset + 1);
  WriteMemoryByte(address, static_cast<uint8_t>(value));
  WriteMemoryByte(high, static_cast<uint8_t>(value >> 8));
}

void CopyToMemory(FarAddress address, const std::string& bytes) {
  for (size_t i = 0; i < bytes.size(); ++i) {
    // Past 64 KB a block comes round and overwrites its own start.
    FarAddress at{address.Segment, static_cast<uint16_t>(address.Offset + i)};
    WriteMemoryByte(at, static_cast<uint8_t>(bytes[i]));
  }
}

std::string CopyFromMemory(FarAddress address, uint32_t count) {
  std::string bytes;
  bytes.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    FarAddress at{address.Segment, static_cast<uint16_t>(address.Offset + i)};
    bytes.push_back(static_cast<char>(ReadMemoryByte(at)));
  }
  return bytes;
}

std::string ReadZeroTerminated(FarAddress address, uint32_t limit) {
  std::string bytes;
  // A result of exactly `limit` bytes means no zero byte was met.
  for (uint32_t i = 0; i < limit; ++i) {
    FarAddress at{address.Segment, static_cast<uint16_t>(address.Offset + i)};
    const uint8_t b = ReadMemoryByte(at);
    if (b == 0) break;
    bytes.push_back(static_cast<char>(b));
  }
  return bytes;
}

}  // namespace pc

}  // namespace tarn
