// An 8250-family UART of the emulated PC, at a base address on one IRQ line,
// wired to a serial peer. Registers (offsets from the base):
//   0  receive buffer (read) / transmit holding (write); divisor latch low when LCR bit 7 is set
//   1  interrupt enable (bit 0: received data); divisor latch high when LCR bit 7 is set
//   2  interrupt identification (read)
//   3  line control (bit 7 opens the divisor latch)
//   4  modem control (bit 0 DTR, bit 1 RTS, bit 3 OUT2, which gates the IRQ line)
//   5  line status (bit 0 data ready, bit 5 transmit holding empty, bit 6 transmitter empty)
//   6  modem status (bit 4 CTS, bit 5 DSR, bit 7 carrier detect)
//   7  scratch
// The receiver takes the peer's next byte whenever its buffer register is
// empty and the receive side behind it has room (SetUartReceiveRoom), so a
// byte is never overrun nor lost: the peer waits, as a flow-controlled sender
// would, and leaves what it has not read with the host. The IRQ line is high while received data is
// ready, its interrupt is enabled and OUT2 is on. The peer learns every change of DTR and RTS as it
// is written, and the speed when the divisor latch closes.
#ifndef TARN_PC_UART_H_
#define TARN_PC_UART_H_

#include <cstdint>

#include "tarn/pc/serial_peer.h"

namespace tarn {

namespace pc {

struct UartRegisters {
  uint8_t ReceiveBuffer = 0;
  bool DataReady = false;
  uint8_t InterruptEnable = 0;
  uint8_t LineControl = 0;
  uint8_t ModemControl = 0;
  uint8_t Scratch = 0;
  uint8_t DivisorLow = 0x0C;  // 9600 bits per second at power-on
  uint8_t DivisorHigh = 0;
};

// Whether the receive side behind a UART (a driver's buffer that its
// interrupt fills) can take one more byte. While it says no, the UART takes
// nothing from its peer. The modem-control lines are not touched: the cable
// itself holds the bytes back.
using ReceiveRoomCheck = bool (*)();

// Puts a UART at `base` on `irq`, its far side `peer` (which must outlive it).
void AttachUart(uint16_t base, int irq, SerialPeer* peer);

// The receive side behind the UART at `base`; nullptr: always room.
void SetUartReceiveRoom(uint16_t base, ReceiveRoomCheck check);
// The far end wired to the UART at `base`; nullptr when there is none.
SerialPeer* UartPeer(uint16_t base);

// The UART at `base`, for tests; nullptr when there is none.
UartRegisters* UartAt(uint16_t base);
// Bits per second from the divisor latch (0 when the divisor is 0).
int32_t UartSpeed(uint16_t base);

// Moves received bytes in and drives the IRQ lines; part of the machine's service step.
void ServiceUarts();
// Pumps every UART's peer at once (before the machine waits).
void PumpUartPeers();

}  // namespace pc

}  // namespace tarn

#endif  // TARN_PC_UART_H_
