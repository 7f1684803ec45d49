// The emulated processor as the program sees it: its registers for software
// interrupts, the interrupt flag, and the interrupt vector table at 0000:0000.
//
// Code does not run from emulated memory. A routine (a BIOS service, a driver,
// the program's own interrupt handler) is a host function registered under a
// far address; a vector holds such an address, and an interrupt calls the
// routine its vector points to at that moment.
#ifndef TARN_PC_CPU_H_
#define TARN_PC_CPU_H_

#include <cstdint>

#include "tarn/pc/memory.h"

namespace tarn {

namespace pc {

struct Registers {
  uint16_t AX = 0, BX = 0, CX = 0, DX = 0;
  uint16_t SI = 0, DI = 0;
  uint16_t DS = 0, ES = 0;
  bool Carry = false;

  uint8_t AH() const { return static_cast<uint8_t>(AX >> 8); }
  uint8_t AL() const { return static_cast<uint8_t>(AX); }
  void SetAH(uint8_t v) { AX = static_cast<uint16_t>((AX & 0x00FF) | (v << 8)); }
  void SetAL(uint8_t v) { AX = static_cast<uint16_t>((AX & 0xFF00) | v); }
  uint8_t CH() const { return static_cast<uint8_t>(CX >> 8); }
  uint8_t CL() const { return static_cast<uint8_t>(CX); }
};

using Routine = void (*)(Registers& registers);

// Gives `routine` a far address of its own (the same address when it is
// registered again). `segment` picks the code segment it appears in.
FarAddress RegisterRoutine(Routine routine, uint16_t segment);
// The routine at `address`; nullptr when none is registered there.
Routine RoutineAt(FarAddress address);

// The vector table itself (4 bytes per vector: offset, then segment).
FarAddress ReadVector(uint8_t vector);
void WriteVector(uint8_t vector, FarAddress address);

// CLI / STI. Both let pending hardware interrupts in first, as the hardware
// would have had them in by the time the instruction runs.
void DisableInterrupts();
void EnableInterrupts();
bool InterruptsEnabled();

// INT n: calls the routine of vector n with the registers; an interrupt whose
// vector points at no routine behaves as a bare IRET. The interrupt flag is
// cleared for the routine and restored after it, as INT and IRET do.
void CallInterrupt(uint8_t vector, Registers& registers);

// For the interrupt controller: enters a hardware interrupt through `vector`.
void EnterHardwareInterrupt(uint8_t vector);

// Counts of software interrupts made since the reset, by vector.
uint32_t InterruptCallCount(uint8_t vector);

}  // namespace pc

}  // namespace tarn

#endif  // TARN_PC_CPU_H_
