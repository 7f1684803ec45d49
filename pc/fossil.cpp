/*
 * Serves INT 14h by polling UART registers, with one byte of look-ahead per port. Receive and peek
 * fill that slot through the same helper; peek leaves it full and receive empties it, so a peeked
 * byte is the next one received. Installing starts from fresh state and takes over the interrupt
 * vector.
 */
#include "tarn/pc/fossil.h"

#include <optional>

#include "tarn/pc/cpu.h"
#include "tarn/pc/io_ports.h"
#include "tarn/pc/machine.h"
#include "tarn/pc/pc_state.h"
#include "tarn/pc/uart.h"

namespace tarn {

namespace pc {
namespace {

constexpr int kReceiveWaitMilliseconds = 60'000;

// Takes a byte off the UART into the driver's buffer when one is ready.
bool FillHeld(FossilState& f, uint16_t port) {
  // A byte already held must go first: another read would overwrite it and lose it.
  if (f.Held[port]) return true;
  const uint16_t base = f.Bases[port];
  if (PortIn(static_cast<uint16_t>(base + 5)) & 0x01) f.Held[port] = PortIn(base);
  return f.Held[port].has_value();
}

void FossilService(Registers& r) {
  FossilState& f = Pc.Fossil;
  f.Calls.Functions.push_back(r.AH());
  f.Calls.LastPort = r.DX;
  const bool known_port = r.DX < f.Bases.size();
  const uint16_t base = known_port ? f.Bases[r.DX] : 0;
  switch (r.AH()) {
    case 0x02: {
      if (!known_port) {
        r.AX = 0x8000;
        return;
      }
      for (int waited = 0; waited <= kReceiveWaitMilliseconds; ++waited) {
        if (FillHeld(f, r.DX)) {
          r.SetAL(*f.Held[r.DX]);
          f.Held[r.DX].reset();
          // Bit 7 is masked off because it marks a receive that gave up: status E1h returns as
          // 61h.
          r.SetAH(static_cast<uint8_t>(PortIn(static_cast<uint16_t>(base + 5)) & 0x7F));
          return;
        }
        // Carrier is tested only after looking for a byte, so what came in before the line dropped
        // is still delivered.
        if (!(PortIn(static_cast<uint16_t>(base + 6)) & 0x80)) break;
        PcSleepMilliseconds(1);
      }
      r.AX = 0x8000;
      return;
    }
    case 0x04:
      ++f.Calls.Initialised;
      r.AX = 0x1954;
      r.BX = 0x051B;
      return;
    case 0x05:
      ++f.Calls.Deinitialised;
      return;
    case 0x0C: {
      if (!known_port || !FillHeld(f, r.DX)) {
        r.AX = 0xFFFF;
        return;
      }
      // The high byte is 0, so even a character FFh peeks as 00FFh, distinct from FFFFh.
      r.AX = *f.Held[r.DX];
      return;
    }
    case 0x0F:
      f.Calls.LastFlowControl = r.AL();
      // CTS/RTS asked for (bit 1), or any other flow control: the far end holds back.
      if (known_port) {
        if (SerialPeer* peer = UartPeer(base)) PeerSetFlowControl(*peer, r.AL() != 0);
      }
      return;
    default:
      return;
  }
}

}  // namespace

void InstallEmulatedFossil(const std::vector<uint16_t>& uart_bases) {
  Pc.Fossil = FossilState{};
  Pc.Fossil.Bases = uart_bases;
  Pc.Fossil.Held.assign(uart_bases.size(), std::nullopt);
  WriteVector(0x14, RegisterRoutine(FossilService, kFossilSegment));
}

const FossilCalls& EmulatedFossilCalls() {
  return Pc.Fossil.Calls;
}

}  // namespace pc

}  // namespace tarn
