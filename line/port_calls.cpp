/*
 * Issues INT 14h for the two port drivers, with the function in AH and the port in DX taken from
 * Shared.Line.PortNumber.
 */
#include "tarn/line/port_calls.h"

#include "tarn/records/shared_data.h"

namespace tarn {

pc::Registers FossilCall(uint8_t function, uint8_t al) {
  pc::Registers r;
  r.AX = static_cast<uint16_t>((function << 8) | al);
  r.DX = static_cast<uint16_t>(Shared.Line.PortNumber - 1);
  pc::CallInterrupt(0x14, r);
  return r;
}

// Returns the caller's own register set, so the results replace the inputs in it.
pc::Registers& ExtendedCall(uint8_t function, pc::Registers& registers) {
  registers.AX = static_cast<uint16_t>(function << 8);
  registers.DX = static_cast<uint16_t>(Shared.Line.PortNumber - 8);
  pc::CallInterrupt(0x14, registers);
  return registers;
}

}  // namespace tarn
