/*
 * Routes each emulated IN and OUT through a map from port number to claim, and hands the device
 * its context and the port's offset within the claimed range. Both directions run the hardware
 * service step before and after the access, so devices act around it and interrupts may be
 * delivered there.
 */
#include "pc/io_ports.h"

#include <map>

#include "pc/machine.h"

namespace tarn {

namespace pc {
namespace {

struct Claim {
  uint16_t first;
  PortDevice device;
};

std::map<uint16_t, Claim>& Claims() {
  static std::map<uint16_t, Claim> claims;
  return claims;
}

}  // namespace

uint8_t PortIn(uint16_t port) {
  ServiceHardware();
  // Looked up after the service step, because the first step powers the machine on and rebuilds
  // the claims.
  auto found = Claims().find(port);
  if (found == Claims().end() || found->second.device.read == nullptr) return 0xFF;
  // A copy, so that the claim stays valid if the device's function claims or releases ports.
  const Claim claim = found->second;
  const uint8_t value =
      claim.device.read(claim.device.context, static_cast<uint16_t>(port - claim.first));
  ServiceHardware();
  return value;
}

void PortOut(uint16_t port, uint8_t value) {
  ServiceHardware();
  auto found = Claims().find(port);
  if (found != Claims().end() && found->second.device.write != nullptr) {
    const Claim claim = found->second;
    claim.device.write(claim.device.context, static_cast<uint16_t>(port - claim.first), value);
  }
  ServiceHardware();
}

void ClaimPorts(uint16_t first, uint16_t count, PortDevice device) {
  // Counts in 32 bits so that a range up to the last port ends: FFF8h with a count of 8 stops at
  // 10000h, which 16 bits cannot hold.
  for (uint32_t p = first; p < static_cast<uint32_t>(first) + count; ++p) {
    Claims()[static_cast<uint16_t>(p)] = Claim{first, device};
  }
}

void ReleasePorts(uint16_t first, uint16_t count) {
  for (uint32_t p = first; p < static_cast<uint32_t>(first) + count; ++p) {
    Claims().erase(static_cast<uint16_t>(p));
  }
}

void ReleaseAllPorts() {
  Claims().clear();
}

}  // namespace pc

}  // namespace tarn
