// The line's speed: set through the UART's divisor latch (115200 / speed) or
// the extended driver's rate code, and read back from the UART.
#ifndef TARN_LINE_LINE_SPEED_H_
#define TARN_LINE_LINE_SPEED_H_

#include <cstdint>

namespace tarn {

// Also sets 8 data bits, no parity, 1 stop bit. A speed of 0 or less changes nothing.
void SetLineSpeed(const int32_t& speed);
void ExtendedRateCode(const int32_t& speed, int32_t& code);
// From the UART whatever PortKind is; a divisor of 0 reads as speed 0.
void ReadLineSpeed(int32_t& speed);

}  // namespace tarn

#endif  // TARN_LINE_LINE_SPEED_H_
