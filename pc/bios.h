// The BIOS of the emulated PC: the routines its vectors point at from power-on.
//   INT 10h AH=0Eh  teletype output of AL on the display page in BH: the
//                   character goes to the console at its cursor
//   INT 14h         the BIOS serial service; it knows no FOSSIL or extended
//                   functions, so their calls come back unchanged
//   INT 15h AX=1000h  the multitasker's "give up the time slice": counted,
//                   no register changes
//   IRQ 0-7         an interrupt nobody took over ends with a non-specific EOI
#ifndef TARN_PC_BIOS_H_
#define TARN_PC_BIOS_H_

#include <cstdint>
#include <string>

namespace tarn {

namespace pc {

constexpr uint16_t kBiosSegment = 0xF000;

// What INT 10h teletype has written since the reset, byte for byte.
const std::string& TeletypeOutput();
uint32_t TimeSliceReleaseCount();

}  // namespace pc

}  // namespace tarn

#endif  // TARN_PC_BIOS_H_
