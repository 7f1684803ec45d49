/*
 * Keeps the controller's registers in the shared Pc.Pic and turns device lines into processor
 * interrupts. SetIrqLine latches a request, DeliverPendingInterrupts moves it into service and
 * enters its vector, and the handler's end-of-interrupt write lets the same and lower priorities
 * through again. Programs reach the mask and that write once PowerOnPic has claimed the two ports.
 */
#include "tarn/pc/pic.h"

#include "tarn/pc/cpu.h"
#include "tarn/pc/io_ports.h"
#include "tarn/pc/pc_state.h"

namespace tarn {

namespace pc {
namespace {

uint8_t ReadPic(void*, uint16_t offset) {
  return offset == 1 ? Pc.Pic.Mask : Pc.Pic.Requests;
}

void WritePic(void*, uint16_t offset, uint8_t value) {
  PicState& pic = Pc.Pic;
  if (offset == 1) {
    pic.Mask = value;
    return;
  }
  if (value == 0x20) {  // non-specific EOI: the highest-priority request in service ends
    ++pic.EoiCount;
    // The lowest number has the highest priority: with IRQ 1 and 4 in service (12h), one write
    // leaves 10h.
    for (int irq = 0; irq < 8; ++irq) {
      if (pic.InService & (1 << irq)) {
        pic.InService = static_cast<uint8_t>(pic.InService & ~(1 << irq));
        break;
      }
    }
  }
}

}  // namespace

void PowerOnPic() {
  ClaimPorts(kPicCommandPort, 2, PortDevice{ReadPic, WritePic, nullptr});
}

void SetIrqLine(int irq, bool level) {
  if (irq < 0 || irq > 7) return;
  PicState& pic = Pc.Pic;
  const uint8_t bit = static_cast<uint8_t>(1 << irq);
  const bool was = (pic.Lines & bit) != 0;
  if (level && !was) pic.Requests |= bit;
  // A line that falls before delivery withdraws its request.
  if (!level) pic.Requests = static_cast<uint8_t>(pic.Requests & ~bit);
  pic.Lines = static_cast<uint8_t>(level ? (pic.Lines | bit) : (pic.Lines & ~bit));
}

void DeliverPendingInterrupts() {
  PicState& pic = Pc.Pic;
  // One at a time: the machine's service step decides how many rounds it makes.
  if (InterruptsEnabled()) {
    int chosen = -1;
    for (int irq = 0; irq < 8; ++irq) {
      const uint8_t bit = static_cast<uint8_t>(1 << irq);
      if (pic.InService & bit) break;  // this and every lower priority must wait
      if ((pic.Requests & bit) && !(pic.Mask & bit)) {
        chosen = irq;
        break;
      }
    }
    if (chosen < 0) return;
    const uint8_t bit = static_cast<uint8_t>(1 << chosen);
    pic.Requests = static_cast<uint8_t>(pic.Requests & ~bit);
    pic.InService |= bit;
    // Both registers change before entry, so the handler's end-of-interrupt finds its bit set. IRQ
    // 4 enters vector 0Ch.
    EnterHardwareInterrupt(static_cast<uint8_t>(kPicVectorBase + chosen));
  }
}

uint8_t PicMask() {
  return Pc.Pic.Mask;
}
uint8_t PicInService() {
  return Pc.Pic.InService;
}
uint8_t PicRequests() {
  return Pc.Pic.Requests;
}
uint32_t EndOfInterruptCount() {
  return Pc.Pic.EoiCount;
}

}  // namespace pc

}  // namespace tarn
