// An emulated extended serial driver on INT 14h: a multiport board's resident
// driver, with ports of its own (not the PC's UARTs). DX selects the port,
// from 0. Every call takes AL = 0. The port's far end learns its DTR and its
// speed; the driver keeps RTS up itself. The calls answered:
//   AH=02h  receive: AL = the next character, AH = 0; AH = 80h and AL = 0 when none
//   AH=03h  status: AL bit 7 carrier detect, AH bit 0 data ready, AH bits 5-6 transmitter empty
//   AH=04h  set speed and line format: CL = rate code, CH = line format, BX = 0
//   AH=0Bh  lower DTR
//   AH=0Eh  write a block: CX bytes at ES:BX, taken whole
//   AH=12h  free room in the transmit buffer: AX
//   AH=13h  raise DTR
//   AH=1Eh  set up flow control from BX
#ifndef TARN_PC_EXTENDED_SERIAL_H_
#define TARN_PC_EXTENDED_SERIAL_H_

#include <cstdint>
#include <deque>
#include <vector>

#include "tarn/pc/serial_peer.h"

namespace tarn {

namespace pc {

constexpr uint16_t kExtendedDriverSegment = 0xD000;

struct ExtendedPort {
  SerialPeer* Peer = nullptr;
  // The free room function 12h reports: the values of `RoomAnswers` in turn,
  // then `FreeRoom` for every further call.
  uint16_t FreeRoom = 4096;
  std::deque<uint16_t> RoomAnswers;
  bool Dtr = false;
  int FlowControl = -1;            // BX of function 1Eh
  int RateCode = -1;               // CL of function 04h
  int LineFormat = -1;             // CH of function 04h
  int SpeedBx = -1;                // BX of function 04h
  std::vector<uint8_t> Functions;  // AH of every call, in order
  bool BadAl = false;              // a call came with AL other than 0
};

// Puts the driver on INT 14h with `port_count` ports, none wired yet.
void InstallEmulatedExtendedDriver(int port_count);
// Port `index` (DX), for wiring and for tests; nullptr past the last port.
ExtendedPort* EmulatedExtendedPort(int index);

// Bits per second of a rate code of function 04h (the PS/2 BIOS codes, with
// 9 to 11 for 38400 to 115200); 0 for a code it does not know.
int32_t ExtendedRateSpeed(int code);

// The ports' far ends: part of the machine's service step, and pumped before a wait.
void ServiceExtendedPorts();
void PumpExtendedPeers();

}  // namespace pc

}  // namespace tarn

#endif  // TARN_PC_EXTENDED_SERIAL_H_
