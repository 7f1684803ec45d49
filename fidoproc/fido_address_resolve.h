// Completing the addresses of a stored message from its text: the INTL,
// FMPT, TOPT and MSGID kludges near its start, the origin line near its end,
// or as a last resort the alias table.
#ifndef TARN_FIDOPROC_FIDO_ADDRESS_RESOLVE_H_
#define TARN_FIDOPROC_FIDO_ADDRESS_RESOLVE_H_

#include <cstdint>
#include <string>

namespace tarn {

// File 2 (binary) stands on the first of `length` text bytes of a message
// whose header is in StoredMessageHeader. Reads at most the first and the last
// 1024 of them, sets the header's zone, net, node and point fields from what
// it finds and puts file 2 back where it stood. The text comes from other
// systems: any bytes, any length (a negative one reads as 0, one past the end
// of the file reads only what is there) are taken without harm.
void ResolveMessageAddresses(const int32_t& length);

// The same, given the head (kludges) and tail (origin line) texts directly.
void ResolveAddressesFromText(const std::string& head, const std::string& tail);

// The address of an origin line in `tail`: of the text between CR " * Origin: "
// and the next CR, the last blank-separated piece holding ":" and "/", with
// only the characters "0123456789:/." kept; empty when there is none.
std::string OriginLineAddress(const std::string& tail);

}  // namespace tarn

#endif  // TARN_FIDOPROC_FIDO_ADDRESS_RESOLVE_H_
