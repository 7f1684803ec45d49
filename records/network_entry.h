// One slot of the network table, and one record of net.0.
#ifndef TARN_RECORDS_NETWORK_ENTRY_H_
#define TARN_RECORDS_NETWORK_ENTRY_H_

#include <cstdint>
#include <string>

namespace tarn {

// Slot n of the network table describes network n.
struct NetworkEntry {
  std::string FirstLineValue;  // 80 chars: after the first "=" of net.n's first line, or blanks
  int16_t NetworkType = 0;     // 4 = Fido network; 1 = the slot define.net defines
  std::string NetworkName;     // 12 chars
};

constexpr int kNetworkEntryLength = 94;  // 80 + 2 + 12, as the BBS lays it out

// net.0 in the data directory: one 16-byte record per network slot, scrambled.
namespace net_definition_record {
constexpr int kLength = 16;
constexpr int kTypeOffset = 0;        // 16-bit, scrambled
constexpr int kSecondWordOffset = 2;  // 16-bit, scrambled, not used
constexpr int kNameOffset = 4;        // 12 bytes, scrambled one by one
constexpr int kNameWidth = 12;
static_assert(kTypeOffset >= 0 && kTypeOffset + 2 <= kSecondWordOffset);
static_assert(kSecondWordOffset + 2 <= kNameOffset && kNameOffset + kNameWidth <= kLength);
}  // namespace net_definition_record

}  // namespace tarn

#endif  // TARN_RECORDS_NETWORK_ENTRY_H_
