#include "pc/uart.h"

#include <map>
#include <memory>

#include "pc/io_ports.h"
#include "pc/machine.h"
#include "pc/pic.h"

namespace tarn {

namespace pc {
namespace {

struct Uart {
  uint16_t base = 0;
  int irq = 0;
  SerialPeer* peer = nullptr;
  ReceiveRoomCheck room = nullptr;
  UartRegisters regs;
};

std::map<uint16_t, std::unique_ptr<Uart>>& Uarts() {
  static std::map<uint16_t, std::unique_ptr<Uart>> uarts;
  return uarts;
}

bool DivisorLatchOpen(const Uart& u) {
  return (u.regs.line_control & 0x80) != 0;
}

void DriveIrq(Uart& u) {
  const bool level =
      u.regs.data_ready && (u.regs.interrupt_enable & 0x01) && (u.regs.modem_control & 0x08);
  SetIrqLine(u.irq, level);
}

void Receive(Uart& u) {
  if (u.regs.data_ready || u.peer == nullptr) return;
  if (u.room != nullptr && !u.room()) return;
  if (auto byte = PeerNextByte(*u.peer)) {
    u.regs.receive_buffer = *byte;
    u.regs.data_ready = true;
    // Ten bits on the wire per byte: on the virtual clock the byte takes its time.
    const int32_t speed = UartSpeed(u.base);
    if (speed > 0) AdvanceVirtualClockMicroseconds(10'000'000LL / speed);
  }
}

uint8_t ReadUart(void* context, uint16_t offset) {
  Uart& u = *static_cast<Uart*>(context);
  switch (offset) {
    case 0:
      if (DivisorLatchOpen(u)) return u.regs.divisor_low;
      {
        const uint8_t b = u.regs.receive_buffer;
        u.regs.data_ready = false;
        DriveIrq(u);
        return b;
      }
    case 1:
      return DivisorLatchOpen(u) ? u.regs.divisor_high : u.regs.interrupt_enable;
    case 2:
      return (u.regs.data_ready && (u.regs.interrupt_enable & 0x01)) ? 0x04 : 0x01;
    case 3:
      return u.regs.line_control;
    case 4:
      return u.regs.modem_control;
    case 5: {
      if (u.peer) ServicePeer(*u.peer);
      uint8_t status = u.regs.data_ready ? 0x01 : 0x00;
      if (!(u.peer && u.peer->transmitter_stuck)) status |= 0x60;
      return status;
    }
    case 6: {
      if (u.peer == nullptr) return 0;
      ServicePeer(*u.peer);
      uint8_t status = 0;
      if (u.peer->cts) status |= 0x10;
      if (u.peer->carrier) status |= 0xA0;  // DSR with carrier, as a modem on line gives
      return status;
    }
    default:
      return u.regs.scratch;
  }
}

void WriteUart(void* context, uint16_t offset, uint8_t value) {
  Uart& u = *static_cast<Uart*>(context);
  switch (offset) {
    case 0:
      if (DivisorLatchOpen(u)) {
        u.regs.divisor_low = value;
      } else if (u.peer && !u.peer->transmitter_stuck) {
        PeerDeliver(*u.peer, value);
      }
      break;
    case 1:
      if (DivisorLatchOpen(u)) {
        u.regs.divisor_high = value;
      } else {
        u.regs.interrupt_enable = value & 0x0F;
      }
      break;
    case 3: {
      const bool latch_closes = DivisorLatchOpen(u) && (value & 0x80) == 0;
      u.regs.line_control = value;
      if (latch_closes && u.peer) PeerSetSpeed(*u.peer, UartSpeed(u.base));
      break;
    }
    case 4:
      u.regs.modem_control = value & 0x1F;
      if (u.peer) PeerSetModemLines(*u.peer, (value & 0x01) != 0, (value & 0x02) != 0);
      break;
    case 7:
      u.regs.scratch = value;
      break;
    default:
      break;
  }
  DriveIrq(u);
}

}  // namespace

void AttachUart(uint16_t base, int irq, SerialPeer* peer) {
  auto uart = std::make_unique<Uart>();
  uart->base = base;
  uart->irq = irq;
  uart->peer = peer;
  ClaimPorts(base, 8, PortDevice{ReadUart, WriteUart, uart.get()});
  Uarts()[base] = std::move(uart);
  // The far end learns the power-on state: DTR and RTS low, 9600 bits per second.
  if (peer) {
    PeerSetModemLines(*peer, false, false);
    PeerSetSpeed(*peer, UartSpeed(base));
  }
}

void DetachAllUarts() {
  for (auto& [base, uart] : Uarts()) ReleasePorts(base, 8);
  Uarts().clear();
}

void SetUartReceiveRoom(uint16_t base, ReceiveRoomCheck check) {
  auto found = Uarts().find(base);
  if (found != Uarts().end()) found->second->room = check;
}

SerialPeer* UartPeer(uint16_t base) {
  auto found = Uarts().find(base);
  return found == Uarts().end() ? nullptr : found->second->peer;
}

UartRegisters* UartAt(uint16_t base) {
  auto found = Uarts().find(base);
  return found == Uarts().end() ? nullptr : &found->second->regs;
}

int32_t UartSpeed(uint16_t base) {
  UartRegisters* regs = UartAt(base);
  if (regs == nullptr) return 0;
  const int32_t divisor = regs->divisor_low | (regs->divisor_high << 8);
  return divisor == 0 ? 0 : 115200 / divisor;
}

void ServiceUarts() {
  for (auto& [base, uart] : Uarts()) {
    if (uart->peer) ServicePeer(*uart->peer);
    Receive(*uart);
    DriveIrq(*uart);
  }
}

void PumpUartPeers() {
  for (auto& [base, uart] : Uarts()) {
    if (uart->peer) PumpPeer(*uart->peer);
  }
}

}  // namespace pc

}  // namespace tarn
