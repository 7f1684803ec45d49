// An emulated FOSSIL serial driver on INT 14h (a resident driver of the PC,
// not of this program). DX selects the port: 0 for COM1. It drives the UARTs
// of the emulated PC through their registers, polled. The calls answered:
//   AH=02h  receive: waits for a character (at most a minute, and only while
//           carrier detect is on); AL = the character, AH = line status, with
//           bit 7 set when it gave up
//   AH=04h  initialise: AX = 1954h, BL = highest function, BH = revision
//   AH=05h  deinitialise
//   AH=0Ch  peek: AX = the next character without taking it, FFFFh when none
//   AH=0Fh  flow control from AL
// Any other call returns its registers unchanged.
#ifndef TARN_PC_FOSSIL_H_
#define TARN_PC_FOSSIL_H_

#include <cstdint>
#include <vector>

namespace tarn {

namespace pc {

constexpr uint16_t kFossilSegment = 0xC800;

struct FossilCalls {
  uint32_t Initialised = 0;
  uint32_t Deinitialised = 0;
  int LastFlowControl = -1;        // AL of the last function 0Fh
  int LastPort = -1;               // DX of the last call
  std::vector<uint8_t> Functions;  // AH of every call, in order
};

// Puts the driver on INT 14h, serving the UARTs at `uart_bases` as ports 0, 1, ...
void InstallEmulatedFossil(const std::vector<uint16_t>& uart_bases);
const FossilCalls& EmulatedFossilCalls();

}  // namespace pc

}  // namespace tarn

#endif  // TARN_PC_FOSSIL_H_
