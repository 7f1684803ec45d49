#include "pc/fossil.h"

#include <optional>

#include "pc/cpu.h"
#include "pc/io_ports.h"
#include "pc/machine.h"
#include "pc/uart.h"

namespace tarn {

namespace pc {
namespace {

constexpr int kReceiveWaitMilliseconds = 60'000;

struct FossilState {
  std::vector<uint16_t> bases;
  // The driver's own buffer: a byte taken from the UART by a peek waits here.
  std::vector<std::optional<uint8_t>> held;
  FossilCalls calls;
};

// Takes a byte off the UART into the driver's buffer when one is ready.
bool FillHeld(FossilState& f, uint16_t port) {
  if (f.held[port]) return true;
  const uint16_t base = f.bases[port];
  if (PortIn(static_cast<uint16_t>(base + 5)) & 0x01) f.held[port] = PortIn(base);
  return f.held[port].has_value();
}

FossilState& Fossil() {
  static FossilState state;
  return state;
}

void FossilService(Registers& r) {
  FossilState& f = Fossil();
  f.calls.functions.push_back(r.ah());
  f.calls.last_port = r.dx;
  const bool known_port = r.dx < f.bases.size();
  const uint16_t base = known_port ? f.bases[r.dx] : 0;
  switch (r.ah()) {
    case 0x02: {
      if (!known_port) {
        r.ax = 0x8000;
        return;
      }
      for (int waited = 0; waited <= kReceiveWaitMilliseconds; ++waited) {
        if (FillHeld(f, r.dx)) {
          r.set_al(*f.held[r.dx]);
          f.held[r.dx].reset();
          r.set_ah(static_cast<uint8_t>(PortIn(static_cast<uint16_t>(base + 5)) & 0x7F));
          return;
        }
        if (!(PortIn(static_cast<uint16_t>(base + 6)) & 0x80)) break;
        PcSleepMilliseconds(1);
      }
      r.ax = 0x8000;
      return;
    }
    case 0x04:
      ++f.calls.initialised;
      r.ax = 0x1954;
      r.bx = 0x051B;
      return;
    case 0x05:
      ++f.calls.deinitialised;
      return;
    case 0x0C: {
      if (!known_port || !FillHeld(f, r.dx)) {
        r.ax = 0xFFFF;
        return;
      }
      r.ax = *f.held[r.dx];
      return;
    }
    case 0x0F:
      f.calls.last_flow_control = r.al();
      // CTS/RTS asked for (bit 1), or any other flow control: the far end holds back.
      if (known_port) {
        if (SerialPeer* peer = UartPeer(base)) PeerSetFlowControl(*peer, r.al() != 0);
      }
      return;
    default:
      return;
  }
}

}  // namespace

void InstallEmulatedFossil(const std::vector<uint16_t>& uart_bases) {
  Fossil() = FossilState{};
  Fossil().bases = uart_bases;
  Fossil().held.assign(uart_bases.size(), std::nullopt);
  WriteVector(0x14, RegisterRoutine(FossilService, kFossilSegment));
}

const FossilCalls& EmulatedFossilCalls() {
  return Fossil().calls;
}

}  // namespace pc

}  // namespace tarn
