// INT 14h calls of the line's port drivers, with the port register each
// driver expects: DX = PortNumber - 1 for the FOSSIL driver, DX = PortNumber -
// 8 for the extended driver (which always takes AL = 0).
#ifndef TARN_LINE_PORT_CALLS_H_
#define TARN_LINE_PORT_CALLS_H_

#include <cstdint>

#include "tarn/pc/cpu.h"

namespace tarn {

pc::Registers FossilCall(uint8_t function, uint8_t al);
// `registers` carries the inputs other than AH, AL and DX, and the results.
pc::Registers& ExtendedCall(uint8_t function, pc::Registers& registers);

}  // namespace tarn

#endif  // TARN_LINE_PORT_CALLS_H_
