#include "tarn/line/driver/serial_driver.h"

#include "tarn/pc/cpu.h"
#include "tarn/pc/io_ports.h"
#include "tarn/pc/machine.h"
#include "tarn/pc/pic.h"

namespace tarn {

namespace {

constexpr uint16_t kProgramCodeSegment = 0x1000;

SerialDriverState& State() {
  static SerialDriverState state;
  return state;
}

uint16_t Register(int offset) {
  return static_cast<uint16_t>(State().Base + offset);
}

uint16_t NextSlot(uint16_t slot) {
  return static_cast<uint16_t>(slot == kReceiveBufferSlots - 1 ? 0 : slot + 1);
}

void ReceiveRoutine(pc::Registers&) {
  SerialReceiveInterrupt();
}

// Waits until (status port & bit) is set; false after kTransmitWaitMilliseconds.
bool WaitForBit(uint16_t port, uint8_t bit) {
  // A UART empties its holding register within a character time: look often
  // before starting to sleep.
  for (int spin = 0; spin < 200; ++spin) {
    if (pc::PortIn(port) & bit) return true;
  }
  // The limit holds for one bit: a byte that waits for the transmitter and then for CTS can take
  // about twice as long.
  for (int waited = 0; waited < kTransmitWaitMilliseconds; ++waited) {
    pc::PcSleepMilliseconds(1);
    if (pc::PortIn(port) & bit) return true;
  }
  return false;
}

}  // namespace

void InstallSerialDriver(const int16_t& port_number, const int16_t& base, const int16_t& irq,
                         const int16_t& flow) {
  using namespace pc;
  SerialDriverState& s = State();
  DisableInterrupts();
  s.CtsWait = static_cast<uint8_t>(flow);
  s.Vector = static_cast<uint8_t>(irq + 8);
  // Only IRQ 0-7 have a bit in the master's mask; any other line unmasks none.
  s.InterruptMask = static_cast<uint8_t>(irq >= 0 && irq < 8 ? ~(1 << irq) : 0xFF);
  s.Base = static_cast<uint16_t>(base);
  s.PortNumber = static_cast<uint16_t>(port_number);

  Registers r;
  r.AX = static_cast<uint16_t>(0x3500 | s.Vector);
  CallInterrupt(0x21, r);
  s.OldVector = FarAddress{r.ES, r.BX};

  s.WriteIndex = 0;
  s.ReadIndex = 0;

  const FarAddress handler = RegisterRoutine(ReceiveRoutine, kProgramCodeSegment);
  r = Registers{};
  r.AX = static_cast<uint16_t>(0x2500 | s.Vector);
  r.DS = handler.Segment;
  r.DX = handler.Offset;
  CallInterrupt(0x21, r);

  PortOut(Register(3), static_cast<uint8_t>(PortIn(Register(3)) & 0x7F));
  PortOut(Register(1), 0x01);
  PortOut(Register(4), 0x0B);
  PortOut(kPicMaskPort, static_cast<uint8_t>(PortIn(kPicMaskPort) & s.InterruptMask));
  EnableInterrupts();
}

void RemoveSerialDriver() {
  using namespace pc;
  SerialDriverState& s = State();
  DisableInterrupts();
  PortOut(Register(1), 0x00);
  PortOut(kPicMaskPort, static_cast<uint8_t>(PortIn(kPicMaskPort) | ~s.InterruptMask));
  Registers r;
  r.AX = static_cast<uint16_t>(0x2500 | s.Vector);
  r.DS = s.OldVector.Segment;
  r.DX = s.OldVector.Offset;
  CallInterrupt(0x21, r);
  EnableInterrupts();
}

void SerialReceiveInterrupt() {
  using namespace pc;
  SerialDriverState& s = State();
  // Read even when the buffer is full, since the read is what clears the UART's request.
  const uint8_t byte = PortIn(Register(0));
  // One slot stays empty, because equal indexes mean an empty buffer.
  const uint16_t next = NextSlot(s.WriteIndex);
  // A full buffer keeps its unread bytes: the new one is dropped and counted.
  if (next == s.ReadIndex) {
    ++s.DroppedBytes;
  } else {
    s.Buffer[s.WriteIndex] = byte;
    s.WriteIndex = next;
  }
  // End of interrupt: without it the controller holds back further interrupts of this line.
  PortOut(kPicCommandPort, 0x20);
}

// Gives 0 for an empty buffer and for a received zero byte; BufferedCharWaiting tells them apart.
void ReadBufferedChar(int16_t& c) {
  SerialDriverState& s = State();
  pc::DisableInterrupts();
  if (s.ReadIndex != s.WriteIndex) {
    c = s.Buffer[s.ReadIndex];
    s.ReadIndex = NextSlot(s.ReadIndex);
  } else {
    c = 0;
  }
  pc::EnableInterrupts();
}

void BufferedCharWaiting(int16_t& f) {
  SerialDriverState& s = State();
  pc::DisableInterrupts();
  f = s.WriteIndex != s.ReadIndex ? 1 : 0;
  pc::EnableInterrupts();
}

void ReadCarrierDetect(int16_t& f) {
  f = (pc::PortIn(Register(6)) & 0x80) ? 1 : 0;
}

// The value is ORed in as the bit itself: 1 raises DTR, and for RTS below it is 2.
void SetDtrLine(const int16_t& v) {
  const uint8_t mcr = pc::PortIn(Register(4));
  pc::PortOut(Register(4), static_cast<uint8_t>((mcr & 0xFE) | (v & 0xFF)));
}

void SetRtsLine(const int16_t& v) {
  const uint8_t mcr = pc::PortIn(Register(4));
  pc::PortOut(Register(4), static_cast<uint8_t>((mcr & 0xFD) | (v & 0xFF)));
}

void TransmitDirect(const std::string& text) {
  SerialDriverState& s = State();
  s.TransmitGaveUp = 0;
  for (char c : text) {
    if (!WaitForBit(Register(5), 0x20) || (s.CtsWait != 0 && !WaitForBit(Register(6), 0x10))) {
      s.TransmitGaveUp = 1;
      return;
    }
    pc::PortOut(Register(0), static_cast<uint8_t>(c));
  }
}

void WriteScreenChar(const uint8_t& c) {
  pc::Registers r;
  r.AX = static_cast<uint16_t>(0x0E00 | c);
  r.BX = 0x0000;  // display page 0
  pc::CallInterrupt(0x10, r);
}

bool ReceiveBufferHasRoom() {
  const SerialDriverState& s = State();
  // One slot more than the next byte needs: the interrupt handler may hold a
  // byte it has read from the UART and not yet stored while the next arrives.
  return NextSlot(NextSlot(s.WriteIndex)) != s.ReadIndex && NextSlot(s.WriteIndex) != s.ReadIndex;
}

const SerialDriverState& SerialDriver() {
  return State();
}

void ResetSerialDriver() {
  State() = SerialDriverState{};
}

}  // namespace tarn
