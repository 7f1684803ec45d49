/*
 * Plays an interrupt controller with eight lines, where the lower number has priority. Devices
 * raise and drop lines, a rise becomes a request, delivery moves the request to in service and
 * enters its vector, and the program's end of interrupt clears it. Programs reach the same state
 * through two ports, the second of which is the mask.
 */
#include "pc/pic.h"

#include "pc/cpu.h"
#include "pc/io_ports.h"

namespace tarn {

namespace pc {
namespace {

struct PicState {
  // B8h masks IRQ 3, 4, 5 and 7 at power-on; a set bit blocks delivery but the request is still
  // recorded.
  uint8_t mask = 0xB8;
  uint8_t requests = 0;
  uint8_t in_service = 0;
  uint8_t lines = 0;
  // Counts the commands even when nothing is in service; the machine compares it around a delivery
  // to see whether an interrupt was served.
  uint32_t eoi_count = 0;
};

PicState& Pic() {
  static PicState state;
  return state;
}

uint8_t ReadPic(void*, uint16_t offset) {
  return offset == 1 ? Pic().mask : Pic().requests;
}

void WritePic(void*, uint16_t offset, uint8_t value) {
  PicState& pic = Pic();
  if (offset == 1) {
    pic.mask = value;
    return;
  }
  if (value == 0x20) {  // non-specific EOI: the highest-priority request in service ends
    ++pic.eoi_count;
    for (int irq = 0; irq < 8; ++irq) {
      if (pic.in_service & (1 << irq)) {
        pic.in_service = static_cast<uint8_t>(pic.in_service & ~(1 << irq));
        break;
      }
    }
  }
}

}  // namespace

void ResetPic() {
  Pic() = PicState{};
  ClaimPorts(kPicCommandPort, 2, PortDevice{ReadPic, WritePic, nullptr});
}

void SetIrqLine(int irq, bool level) {
  if (irq < 0 || irq > 7) return;
  PicState& pic = Pic();
  const uint8_t bit = static_cast<uint8_t>(1 << irq);
  const bool was = (pic.lines & bit) != 0;
  // Only a rise makes a request, so a line that stays high is delivered once and must fall before
  // it can ask again. A fall withdraws a request not yet delivered.
  if (level && !was) pic.requests |= bit;
  if (!level) pic.requests = static_cast<uint8_t>(pic.requests & ~bit);
  pic.lines = static_cast<uint8_t>(level ? (pic.lines | bit) : (pic.lines & ~bit));
}

void DeliverPendingInterrupts() {
  PicState& pic = Pic();
  // One at a time: the machine's service step decides how many rounds it makes.
  if (InterruptsEnabled()) {
    int chosen = -1;
    for (int irq = 0; irq < 8; ++irq) {
      const uint8_t bit = static_cast<uint8_t>(1 << irq);
      // With IRQ 3 in service, IRQ 4 waits but IRQ 1 may still interrupt.
      if (pic.in_service & bit) break;  // this and every lower priority must wait
      if ((pic.requests & bit) && !(pic.mask & bit)) {
        chosen = irq;
        break;
      }
    }
    if (chosen < 0) return;
    const uint8_t bit = static_cast<uint8_t>(1 << chosen);
    // Both bits change before the vector is entered, so that the handler's end of interrupt finds
    // its own bit to clear.
    pic.requests = static_cast<uint8_t>(pic.requests & ~bit);
    pic.in_service |= bit;
    EnterHardwareInterrupt(static_cast<uint8_t>(kPicVectorBase + chosen));
  }
}

uint8_t PicMask() {
  return Pic().mask;
}
uint8_t PicInService() {
  return Pic().in_service;
}
uint8_t PicRequests() {
  return Pic().requests;
}
uint32_t EndOfInterruptCount() {
  return Pic().eoi_count;
}

}  // namespace pc

}  // namespace tarn
