#include "tarn/pc/bios.h"

#include "tarn/pc/cpu.h"
#include "tarn/pc/io_ports.h"
#include "tarn/pc/pc_state.h"
#include "tarn/pc/pic.h"
#include "tarn/platform/console.h"

namespace tarn {

namespace pc {
namespace {

void IretRoutine(Registers&) {}

void VideoService(Registers& r) {
  if (r.AH() != 0x0E) return;
  const char c = static_cast<char>(r.AL());
  Pc.Bios.Teletype.push_back(c);
  if (c == '\r') return;
  if (c == '\n') {
    platform::ConsoleEndLine();
  } else {
    platform::ConsoleWrite(std::string(1, c));
  }
}

void SystemService(Registers& r) {
  if (r.AX == 0x1000) ++Pc.Bios.TimeSlices;
}

void UnexpectedIrq(Registers&) {
  // Without this end of interrupt the PIC would hold back further interrupts of the same or lower
  // priority.
  PortOut(kPicCommandPort, 0x20);
}

}  // namespace

void PowerOnBios() {
  const FarAddress iret = RegisterRoutine(IretRoutine, kBiosSegment);
  for (int v = 0; v < 256; ++v) WriteVector(static_cast<uint8_t>(v), iret);
  const FarAddress unexpected = RegisterRoutine(UnexpectedIrq, kBiosSegment);
  for (int v = 0x08; v <= 0x0F; ++v) WriteVector(static_cast<uint8_t>(v), unexpected);
  WriteVector(0x10, RegisterRoutine(VideoService, kBiosSegment));
  WriteVector(0x15, RegisterRoutine(SystemService, kBiosSegment));
  // INT 14h: the BIOS serial service answers none of the calls the line
  // procedures make, so it stays at the IRET.
}

const std::string& TeletypeOutput() {
  return Pc.Bios.Teletype;
}
uint32_t TimeSliceReleaseCount() {
  return Pc.Bios.TimeSlices;
}

}  // namespace pc

}  // namespace tarn
