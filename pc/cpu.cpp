/*
 * Emulates the interrupt side of the processor. A C++ function registered here gets a far address,
 * the vector table in emulated memory holds such addresses, and an interrupt reads its vector,
 * looks the address up and runs the function. Code can therefore take over an interrupt by
 * rewriting its vector.
 */
#include "pc/cpu.h"

#include <array>
#include <map>
#include <utility>

#include "pc/machine.h"

namespace tarn {

namespace pc {
namespace {

struct CpuState {
  bool interrupt_flag = true;
  std::map<uint32_t, Routine> routines;  // by linear address
  std::map<std::pair<Routine, uint16_t>, FarAddress> addresses;
  std::map<uint16_t, uint16_t> next_offset;  // per code segment
  std::array<uint32_t, 256> call_counts{};
};

CpuState& Cpu() {
  static CpuState state;
  return state;
}

}  // namespace

// Registering the same routine in the same segment again returns the first address. New ones are
// 10h apart: 0100h, then 0110h.
FarAddress RegisterRoutine(Routine routine, uint16_t segment) {
  CpuState& cpu = Cpu();
  auto key = std::make_pair(routine, segment);
  auto found = cpu.addresses.find(key);
  if (found != cpu.addresses.end()) return found->second;
  uint16_t& next = cpu.next_offset[segment];
  if (next == 0) next = 0x0100;
  FarAddress address{segment, next};
  next = static_cast<uint16_t>(next + 0x10);
  cpu.routines[LinearAddress(address)] = routine;
  cpu.addresses[key] = address;
  return address;
}

Routine RoutineAt(FarAddress address) {
  auto found = Cpu().routines.find(LinearAddress(address));
  return found == Cpu().routines.end() ? nullptr : found->second;
}

FarAddress ReadVector(uint8_t vector) {
  // A vector takes four bytes, offset word first: 14h has its offset at 0050h and its segment at
  // 0052h.
  const uint16_t at = static_cast<uint16_t>(vector * 4);
  return FarAddress{ReadMemoryWord({0, static_cast<uint16_t>(at + 2)}), ReadMemoryWord({0, at})};
}

void WriteVector(uint8_t vector, FarAddress address) {
  const uint16_t at = static_cast<uint16_t>(vector * 4);
  WriteMemoryWord({0, at}, address.offset);
  WriteMemoryWord({0, static_cast<uint16_t>(at + 2)}, address.segment);
}

void DisableInterrupts() {
  // What arrived while interrupts were still open is taken before they close.
  ServiceHardware();
  Cpu().interrupt_flag = false;
}

void EnableInterrupts() {
  Cpu().interrupt_flag = true;
  ServiceHardware();
}

bool InterruptsEnabled() {
  return Cpu().interrupt_flag;
}

void CallInterrupt(uint8_t vector, Registers& registers) {
  ServiceHardware();
  ++Cpu().call_counts[vector];
  const bool saved_flag = Cpu().interrupt_flag;
  // The routine runs with interrupts closed, as on a real INT. The caller's flag is put back
  // before waiting hardware is served, and a vector without a registered routine leaves the
  // registers unchanged.
  Cpu().interrupt_flag = false;
  if (Routine routine = RoutineAt(ReadVector(vector))) routine(registers);
  Cpu().interrupt_flag = saved_flag;
  if (saved_flag) ServiceHardware();
}

// Unlike CallInterrupt this is not counted, and the handler works on blank registers that are
// dropped afterwards, so the interrupted code sees no change in its own.
void EnterHardwareInterrupt(uint8_t vector) {
  Registers registers;
  const bool saved_flag = Cpu().interrupt_flag;
  Cpu().interrupt_flag = false;
  if (Routine routine = RoutineAt(ReadVector(vector))) routine(registers);
  Cpu().interrupt_flag = saved_flag;
}

void ResetCpu() {
  CpuState& cpu = Cpu();
  cpu.interrupt_flag = true;
  cpu.routines.clear();
  cpu.addresses.clear();
  cpu.next_offset.clear();
  cpu.call_counts.fill(0);
}

uint32_t InterruptCallCount(uint8_t vector) {
  return Cpu().call_counts[vector];
}

}  // namespace pc

}  // namespace tarn
