/*
 * Connects far addresses to host functions and runs them as interrupt routines. A routine is
 * registered to get an address, the address is written into the vector table in emulated memory,
 * and an interrupt reads the vector and looks the routine up again. Both ways into a routine save,
 * clear and restore the one interrupt flag in Pc.Cpu.
 */
#include "tarn/pc/cpu.h"

#include <array>
#include <map>
#include <utility>

#include "tarn/pc/machine.h"
#include "tarn/pc/pc_state.h"

namespace tarn {

namespace pc {
FarAddress RegisterRoutine(Routine routine, uint16_t segment) {
  CpuState& cpu = Pc.Cpu;
  auto key = std::make_pair(routine, segment);
  auto found = cpu.Addresses.find(key);
  if (found != cpu.Addresses.end()) return found->second;
  uint16_t& next = cpu.NextOffset[segment];
  // Zero marks a segment not used yet: its first routine gets offset 0x0100, the next 0x0110.
  if (next == 0) next = 0x0100;
  FarAddress address{segment, next};
  next = static_cast<uint16_t>(next + 0x10);
  // Lookup goes by linear address, so another segment and offset pair for the same place finds the
  // same routine.
  cpu.Routines[LinearAddress(address)] = routine;
  cpu.Addresses[key] = address;
  return address;
}

Routine RoutineAt(FarAddress address) {
  auto found = Pc.Cpu.Routines.find(LinearAddress(address));
  return found == Pc.Cpu.Routines.end() ? nullptr : found->second;
}

FarAddress ReadVector(uint8_t vector) {
  // Vector 0x10 has its offset at 0000:0040 and its segment at 0000:0042.
  const uint16_t at = static_cast<uint16_t>(vector * 4);
  return FarAddress{ReadMemoryWord({0, static_cast<uint16_t>(at + 2)}), ReadMemoryWord({0, at})};
}

void WriteVector(uint8_t vector, FarAddress address) {
  const uint16_t at = static_cast<uint16_t>(vector * 4);
  WriteMemoryWord({0, at}, address.Offset);
  WriteMemoryWord({0, static_cast<uint16_t>(at + 2)}, address.Segment);
}

void DisableInterrupts() {
  // What arrived while interrupts were still open is taken before they close.
  ServiceHardware();
  Pc.Cpu.InterruptFlag = false;
}

void EnableInterrupts() {
  // The flag opens before the service call, so that requests held back while it was closed can
  // enter now.
  Pc.Cpu.InterruptFlag = true;
  ServiceHardware();
}

bool InterruptsEnabled() {
  return Pc.Cpu.InterruptFlag;
}

void CallInterrupt(uint8_t vector, Registers& registers) {
  ServiceHardware();
  ++Pc.Cpu.CallCounts[vector];
  const bool saved_flag = Pc.Cpu.InterruptFlag;
  Pc.Cpu.InterruptFlag = false;
  // The vector is read at the call, so a handler the program has just installed takes effect at
  // once.
  if (Routine routine = RoutineAt(ReadVector(vector))) routine(registers);
  // Whatever the routine did to the flag is dropped here, as IRET brings back the caller's flags.
  Pc.Cpu.InterruptFlag = saved_flag;
  if (saved_flag) ServiceHardware();
}

// The routine gets blank registers and its changes to them are discarded, so the interrupted code
// sees none. This entry is not counted in CallCounts.
void EnterHardwareInterrupt(uint8_t vector) {
  Registers registers;
  const bool saved_flag = Pc.Cpu.InterruptFlag;
  Pc.Cpu.InterruptFlag = false;
  if (Routine routine = RoutineAt(ReadVector(vector))) routine(registers);
  Pc.Cpu.InterruptFlag = saved_flag;
}

uint32_t InterruptCallCount(uint8_t vector) {
  return Pc.Cpu.CallCounts[vector];
}

}  // namespace pc

}  // namespace tarn
