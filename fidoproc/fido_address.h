// Fido address texts: zone ":" net "/" node, and "." point when the point is
// not 0, as in 1:100/200 and 1:100/200.5. Every other Fido procedure turns
// addresses into numbers and back only through these.
#ifndef TARN_FIDOPROC_FIDO_ADDRESS_H_
#define TARN_FIDOPROC_FIDO_ADDRESS_H_

#include <cstdint>
#include <string>

namespace tarn {

std::string FidoAddressText(int16_t zone, int16_t net, int16_t node, int16_t point);

// One component of an address text; `selector` is "ZONE", "NET", "NODE" or
// "POINT" in any letter case, anything else gives 0. A missing marker makes
// the component the first number of the text ('1:100' gives node 1): short
// addresses read the way the BBS always read them.
int16_t FidoAddressPart(const std::string& address, const std::string& selector);

// The address without trailing blanks, with "." appended when it has none,
// so that the node always ends at a ".".
std::string DottedAddressText(const std::string& address);

}  // namespace tarn

#endif  // TARN_FIDOPROC_FIDO_ADDRESS_H_
