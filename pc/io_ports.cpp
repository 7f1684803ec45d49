/*
 * Passes each port access to the claiming device through Pc.Ports, which has one entry per port,
 * with a service step before and after.
 */
#include "tarn/pc/io_ports.h"

#include <map>

#include "tarn/pc/machine.h"
#include "tarn/pc/pc_state.h"

namespace tarn {

namespace pc {

uint8_t PortIn(uint16_t port) {
  // Must precede the lookup: the first step powers the machine on, which rebuilds the port map.
  ServiceHardware();
  auto found = Pc.Ports.find(port);
  if (found == Pc.Ports.end() || found->second.Device.Read == nullptr) return 0xFF;
  // Copied, so the call does not depend on a map entry the device may release.
  const PortClaim claim = found->second;
  const uint8_t value =
      claim.Device.Read(claim.Device.Context, static_cast<uint16_t>(port - claim.First));
  ServiceHardware();
  return value;
}

void PortOut(uint16_t port, uint8_t value) {
  ServiceHardware();
  auto found = Pc.Ports.find(port);
  if (found != Pc.Ports.end() && found->second.Device.Write != nullptr) {
    const PortClaim claim = found->second;
    claim.Device.Write(claim.Device.Context, static_cast<uint16_t>(port - claim.First), value);
  }
  ServiceHardware();
}

void ClaimPorts(uint16_t first, uint16_t count, PortDevice device) {
  // With a 16-bit counter, a range ending at FFFFh would never finish.
  for (uint32_t p = first; p < static_cast<uint32_t>(first) + count; ++p) {
    Pc.Ports[static_cast<uint16_t>(p)] = PortClaim{first, device};
  }
}

void ReleasePorts(uint16_t first, uint16_t count) {
  for (uint32_t p = first; p < static_cast<uint32_t>(first) + count; ++p) {
    Pc.Ports.erase(static_cast<uint16_t>(p));
  }
}

}  // namespace pc

}  // namespace tarn
