// The built-in serial driver: one 8250-family UART on IRQ 0-7 of the master
// interrupt controller. It takes over the UART's interrupt vector and keeps
// every received byte in a ring buffer, and offers polling reads of the
// buffer, carrier detect, DTR and RTS, and a transmitter that waits for the
// UART before each byte. Its state is its own, apart from the shared data
// block; it knows nothing of channels or of the BBS's files.
#ifndef TARN_LINE_DRIVER_SERIAL_DRIVER_H_
#define TARN_LINE_DRIVER_SERIAL_DRIVER_H_

#include <array>
#include <cstdint>
#include <string>

#include "tarn/pc/memory.h"

namespace tarn {

constexpr int kReceiveBufferSlots = 1152;
// How long TransmitDirect waits for the transmitter, and for CTS, before it
// takes the line as lost and drops the rest of the text.
constexpr int kTransmitWaitMilliseconds = 10000;

struct SerialDriverState {
  uint16_t PortNumber = 2;       // kept, not used
  uint16_t Base = 0x02F8;        // I/O address of the UART's first register
  uint8_t Vector = 0x0B;         // IRQ + 8
  uint8_t CtsWait = 1;           // when not 0, every byte waits for CTS
  uint8_t InterruptMask = 0xF7;  // AND-mask that unmasks the IRQ in port 21h
  uint16_t WriteIndex = 0;       // next slot the interrupt fills
  uint16_t ReadIndex = 0;        // next slot to be read
  std::array<uint8_t, kReceiveBufferSlots> Buffer{};
  pc::FarAddress OldVector;
  // Bytes that arrived while 1151 were unread: dropped, not written over the unread ones.
  uint32_t DroppedBytes = 0;
  // 1 when the last TransmitDirect gave up waiting and dropped the rest of its text.
  int16_t TransmitGaveUp = 0;
};

void InstallSerialDriver(const int16_t& port_number, const int16_t& base, const int16_t& irq,
                         const int16_t& flow);
void RemoveSerialDriver();
// The UART's interrupt handler: stores one received byte.
void SerialReceiveInterrupt();
void ReadBufferedChar(int16_t& c);
void BufferedCharWaiting(int16_t& f);
void ReadCarrierDetect(int16_t& f);
void SetDtrLine(const int16_t& v);
void SetRtsLine(const int16_t& v);
void TransmitDirect(const std::string& text);
void WriteScreenChar(const uint8_t& c);
// True while the buffer can take the next byte and one the interrupt handler
// may be holding (fewer than 1150 unread). The line hands it to the UART, so
// that the far end holds bytes back rather than offer them to a full buffer.
bool ReceiveBufferHasRoom();

// The driver's state, to look at; ResetSerialDriver puts back the state it has
// before its first installation (tests, and a new emulated PC).
const SerialDriverState& SerialDriver();
void ResetSerialDriver();

}  // namespace tarn

#endif  // TARN_LINE_DRIVER_SERIAL_DRIVER_H_
