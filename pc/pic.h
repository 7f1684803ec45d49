// The master 8259 interrupt controller of the emulated PC: IRQ 0-7 on vectors
// 08h-0Fh, the mask register on port 21h, end-of-interrupt on port 20h.
// Requests are edge-triggered: a rising IRQ line latches a request, which is
// delivered once the IRQ is unmasked, no request of the same or a higher
// priority is in service, and the processor's interrupt flag is set.
#ifndef TARN_PC_PIC_H_
#define TARN_PC_PIC_H_

#include <cstdint>

namespace tarn {

namespace pc {

constexpr uint16_t kPicCommandPort = 0x20;
constexpr uint16_t kPicMaskPort = 0x21;
constexpr uint8_t kPicVectorBase = 0x08;

// A device drives its IRQ line.
void SetIrqLine(int irq, bool level);

// Delivers the highest-priority deliverable request, if any; called by the
// machine's service step.
void DeliverPendingInterrupts();

uint8_t PicMask();
uint8_t PicInService();
uint8_t PicRequests();
uint32_t EndOfInterruptCount();

}  // namespace pc

}  // namespace tarn

#endif  // TARN_PC_PIC_H_
