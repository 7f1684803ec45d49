// The emulated PC's I/O port space: IN and OUT of one byte. Devices claim a
// range of ports; a port that no device claims reads FFh and ignores writes,
// as an empty bus does.
#ifndef TARN_PC_IO_PORTS_H_
#define TARN_PC_IO_PORTS_H_

#include <cstdint>

namespace tarn {

namespace pc {

uint8_t PortIn(uint16_t port);
void PortOut(uint16_t port, uint8_t value);

// A device's side: `context` is handed back to the device's functions.
struct PortDevice {
  uint8_t (*Read)(void* context, uint16_t offset) = nullptr;
  void (*Write)(void* context, uint16_t offset, uint8_t value) = nullptr;
  void* Context = nullptr;
};

// Claims ports first..first + count - 1 for `device`; a later claim of the same
// port replaces the earlier one.
void ClaimPorts(uint16_t first, uint16_t count, PortDevice device);
void ReleasePorts(uint16_t first, uint16_t count);

}  // namespace pc

}  // namespace tarn

#endif  // TARN_PC_IO_PORTS_H_
