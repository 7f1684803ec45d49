// How the BBS scrambles net.0: the network type is exclusive-or'ed with a
// 16-bit mask; each name byte is (character ^ byte mask) + amount, modulo 256.
// The three constants live here only, so the reader and the writer (used by
// the demo and the test fixtures) can never disagree.
#ifndef TARN_RECORDS_NET_SCRAMBLE_H_
#define TARN_RECORDS_NET_SCRAMBLE_H_

#include <cstdint>
#include <string>

#include "tarn/records/network_entry.h"

namespace tarn {

namespace net_scramble {
constexpr uint16_t kTypeMask = 0x5A3C;
constexpr uint8_t kNameAmount = 0x2F;
constexpr uint8_t kNameMask = 0xA5;
}  // namespace net_scramble

int16_t UnscrambleNetworkType(int16_t stored);
int16_t ScrambleNetworkType(int16_t type);
// The 12 stored bytes to 12 characters (not trimmed), and back.
std::string UnscrambleNetworkName(const uint8_t* stored);
void ScrambleNetworkName(const std::string& name,
                         uint8_t* stored);  // name blank-padded or cut to 12

// One whole 16-byte net.0 record for a network of `type` named `name`.
std::string ScrambledNetDefinition(int16_t type, const std::string& name);

}  // namespace tarn

#endif  // TARN_RECORDS_NET_SCRAMBLE_H_
