// FidoAddressPart and DottedAddressText on any bytes: addresses come from
// messages of other systems. The input is the address; a NUL byte in it, when
// there is one, separates a selector after it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tarn/fidoproc/fido_address.h"

using namespace tarn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t nul = input.find('\0');
  const std::string address = input.substr(0, nul);
  const std::string selector = nul == std::string::npos ? "POINT" : input.substr(nul + 1);

  const std::string dotted = DottedAddressText(address);
  if (dotted.empty() || dotted.back() == ' ') std::abort();
  FidoAddressPart(address, selector);
  const int16_t zone = FidoAddressPart(address, "ZONE");
  const int16_t net = FidoAddressPart(address, "NET");
  const int16_t node = FidoAddressPart(address, "NODE");
  const int16_t point = FidoAddressPart(address, "POINT");

  // Whatever the numbers are, their text form reads back as them.
  const std::string text = FidoAddressText(zone, net, node, point);
  if (FidoAddressPart(text, "ZONE") != zone || FidoAddressPart(text, "NET") != net ||
      FidoAddressPart(text, "NODE") != node || FidoAddressPart(text, "POINT") != point) {
    std::abort();
  }
  return 0;
}
