/*
 * Emulates serial ports by turning port reads and writes into register changes and calls on the
 * attached peer. AttachUart must run first for a base address, since it claims the ports and files
 * the state in Pc.Uarts, where the other functions look it up. Outgoing bytes go to the peer
 * during the port write itself, while incoming ones wait for ServiceUarts to fetch them into the
 * one-byte receive buffer. Both paths finish by recomputing the IRQ level from the registers.
 */
#include "tarn/pc/uart.h"

#include <map>
#include <memory>

#include "tarn/pc/io_ports.h"
#include "tarn/pc/machine.h"
#include "tarn/pc/pc_state.h"
#include "tarn/pc/pic.h"

namespace tarn {

namespace pc {
namespace {

bool DivisorLatchOpen(const UartState& u) {
  return (u.Regs.LineControl & 0x80) != 0;
}

// The level is derived afresh from the registers, so call this after changing DataReady,
// InterruptEnable or ModemControl, or the line goes stale.
void DriveIrq(UartState& u) {
  const bool level =
      u.Regs.DataReady && (u.Regs.InterruptEnable & 0x01) && (u.Regs.ModemControl & 0x08);
  SetIrqLine(u.Irq, level);
}

// Takes at most one byte per call. Room is asked before PeerNextByte, because a byte already
// fetched would have nowhere to wait.
void Receive(UartState& u) {
  if (u.Regs.DataReady || u.Peer == nullptr) return;
  if (u.Room != nullptr && !u.Room()) return;
  if (auto byte = PeerNextByte(*u.Peer)) {
    u.Regs.ReceiveBuffer = *byte;
    u.Regs.DataReady = true;
    // Ten bits on the wire per byte: on the virtual clock the byte takes its time.
    const int32_t speed = UartSpeed(u.Base);
    // At 9600 bits per second this advances 10,000,000 / 9600 = 1041 microseconds; a zero divisor
    // gives speed 0 and must not be divided by.
    if (speed > 0) AdvanceVirtualClockMicroseconds(10'000'000LL / speed);
  }
}

uint8_t ReadUart(void* context, uint16_t offset) {
  UartState& u = *static_cast<UartState*>(context);
  switch (offset) {
    case 0:
      if (DivisorLatchOpen(u)) return u.Regs.DivisorLow;
      {
        const uint8_t b = u.Regs.ReceiveBuffer;
        // Reading frees the buffer and lowers the IRQ line; the next byte arrives only with a
        // later ServiceUarts.
        u.Regs.DataReady = false;
        DriveIrq(u);
        return b;
      }
    case 1:
      return DivisorLatchOpen(u) ? u.Regs.DivisorHigh : u.Regs.InterruptEnable;
    case 2:
      return (u.Regs.DataReady && (u.Regs.InterruptEnable & 0x01)) ? 0x04 : 0x01;
    case 3:
      return u.Regs.LineControl;
    case 4:
      return u.Regs.ModemControl;
    case 5: {
      if (u.Peer) ServicePeer(*u.Peer);
      uint8_t status = u.Regs.DataReady ? 0x01 : 0x00;
      if (!(u.Peer && u.Peer->TransmitterStuck)) status |= 0x60;
      return status;
    }
    case 6: {
      if (u.Peer == nullptr) return 0;
      ServicePeer(*u.Peer);
      uint8_t status = 0;
      if (u.Peer->Cts) status |= 0x10;
      if (u.Peer->Carrier) status |= 0xA0;  // DSR with carrier, as a modem on line gives
      return status;
    }
    default:
      return u.Regs.Scratch;
  }
}

void WriteUart(void* context, uint16_t offset, uint8_t value) {
  UartState& u = *static_cast<UartState*>(context);
  switch (offset) {
    case 0:
      if (DivisorLatchOpen(u)) {
        u.Regs.DivisorLow = value;
      } else if (u.Peer && !u.Peer->TransmitterStuck) {
        PeerDeliver(*u.Peer, value);
      }
      break;
    case 1:
      if (DivisorLatchOpen(u)) {
        u.Regs.DivisorHigh = value;
      } else {
        u.Regs.InterruptEnable = value & 0x0F;
      }
      break;
    case 3: {
      // Compared before LineControl is overwritten: 0x83 followed by 0x03 closes the latch, so the
      // peer gets the speed once both divisor halves are written.
      const bool latch_closes = DivisorLatchOpen(u) && (value & 0x80) == 0;
      u.Regs.LineControl = value;
      if (latch_closes && u.Peer) PeerSetSpeed(*u.Peer, UartSpeed(u.Base));
      break;
    }
    case 4:
      u.Regs.ModemControl = value & 0x1F;
      if (u.Peer) PeerSetModemLines(*u.Peer, (value & 0x01) != 0, (value & 0x02) != 0);
      break;
    case 7:
      u.Regs.Scratch = value;
      break;
    default:
      break;
  }
  // Enabling the interrupt or OUT2 while a byte already waits raises the line at once.
  DriveIrq(u);
}

}  // namespace

void AttachUart(uint16_t base, int irq, SerialPeer* peer) {
  auto uart = std::make_unique<UartState>();
  uart->Base = base;
  uart->Irq = irq;
  uart->Peer = peer;
  ClaimPorts(base, 8, PortDevice{ReadUart, WriteUart, uart.get()});
  Pc.Uarts[base] = std::move(uart);
  // The far end learns the power-on state: DTR and RTS low, 9600 bits per second.
  if (peer) {
    PeerSetModemLines(*peer, false, false);
    // UartSpeed looks the UART up in Pc.Uarts, so this must follow the insertion, or it would
    // report 0.
    PeerSetSpeed(*peer, UartSpeed(base));
  }
}

void SetUartReceiveRoom(uint16_t base, ReceiveRoomCheck check) {
  auto found = Pc.Uarts.find(base);
  if (found != Pc.Uarts.end()) found->second->Room = check;
}

SerialPeer* UartPeer(uint16_t base) {
  auto found = Pc.Uarts.find(base);
  return found == Pc.Uarts.end() ? nullptr : found->second->Peer;
}

UartRegisters* UartAt(uint16_t base) {
  auto found = Pc.Uarts.find(base);
  return found == Pc.Uarts.end() ? nullptr : &found->second->Regs;
}

int32_t UartSpeed(uint16_t base) {
  UartRegisters* regs = UartAt(base);
  if (regs == nullptr) return 0;
  const int32_t divisor = regs->DivisorLow | (regs->DivisorHigh << 8);
  // The power-on divisor 0x000C is 12, and 115200 / 12 = 9600.
  return divisor == 0 ? 0 : 115200 / divisor;
}

void ServiceUarts() {
  for (auto& [base, uart] : Pc.Uarts) {
    if (uart->Peer) ServicePeer(*uart->Peer);
    Receive(*uart);
    DriveIrq(*uart);
  }
}

void PumpUartPeers() {
  for (auto& [base, uart] : Pc.Uarts) {
    if (uart->Peer) PumpPeer(*uart->Peer);
  }
}

}  // namespace pc

}  // namespace tarn
