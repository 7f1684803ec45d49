/*
 * Supplies the routines behind the emulated PC's interrupt vectors and records their teletype text
 * and released time slices in one BiosState. ResetBios must run after ResetCpu, which would
 * otherwise forget the routines that the vectors point at.
 */
#include "pc/bios.h"

#include "pc/cpu.h"
#include "pc/io_ports.h"
#include "pc/pic.h"
#include "platform/console.h"

namespace tarn {

namespace pc {
namespace {

struct BiosState {
  std::string teletype;
  uint32_t time_slices = 0;
};

BiosState& Bios() {
  static BiosState state;
  return state;
}

void IretRoutine(Registers&) {}

void VideoService(Registers& r) {
  if (r.ah() != 0x0E) return;
  const char c = static_cast<char>(r.al());
  Bios().teletype.push_back(c);
  // The carriage return is recorded but not shown; the line feed ends the console line.
  if (c == '\r') return;
  if (c == '\n') {
    platform::ConsoleEndLine();
  } else {
    platform::ConsoleWrite(std::string(1, c));
  }
}

void SystemService(Registers& r) {
  if (r.ax == 0x1000) ++Bios().time_slices;
}

void UnexpectedIrq(Registers&) {
  // Without this end of interrupt the PIC would hold back further interrupts of the same or lower
  // priority.
  PortOut(kPicCommandPort, 0x20);
}

}  // namespace

void ResetBios() {
  Bios() = BiosState{};
  const FarAddress iret = RegisterRoutine(IretRoutine, kBiosSegment);
  // All vectors get the plain return first, and the lines below then replace some of them.
  for (int v = 0; v < 256; ++v) WriteVector(static_cast<uint8_t>(v), iret);
  const FarAddress unexpected = RegisterRoutine(UnexpectedIrq, kBiosSegment);
  for (int v = 0x08; v <= 0x0F; ++v) WriteVector(static_cast<uint8_t>(v), unexpected);
  WriteVector(0x10, RegisterRoutine(VideoService, kBiosSegment));
  WriteVector(0x15, RegisterRoutine(SystemService, kBiosSegment));
  // INT 14h: the BIOS serial service answers none of the calls the line
  // procedures make, so it stays at the IRET.
}

const std::string& TeletypeOutput() {
  return Bios().teletype;
}
uint32_t TimeSliceReleaseCount() {
  return Bios().time_slices;
}

}  // namespace pc

}  // namespace tarn
