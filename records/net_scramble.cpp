/*
 * Converts the type and name of a net.0 record between plain and stored form, and builds whole
 * records from them.
 */
#include "tarn/records/net_scramble.h"

#include "tarn/records/coding.h"

namespace tarn {

int16_t UnscrambleNetworkType(int16_t stored) {
  return static_cast<int16_t>(static_cast<uint16_t>(stored) ^ net_scramble::kTypeMask);
}

int16_t ScrambleNetworkType(int16_t type) {
  // Exclusive-or with the same mask undoes itself: 4 becomes 0x5A38 and comes back as 4.
  return UnscrambleNetworkType(type);
}

std::string UnscrambleNetworkName(const uint8_t* stored) {
  std::string name(net_definition_record::kNameWidth, ' ');
  for (int i = 0; i < net_definition_record::kNameWidth; ++i) {
    // The writer adds last, so the amount comes off before the mask; the cast wraps modulo 256.
    // 'F' (0x46) is stored as 0x12, and 0x12 - 0x2F wraps to 0xE3, which the mask turns back into
    // 0x46.
    const uint8_t shifted = static_cast<uint8_t>(stored[i] - net_scramble::kNameAmount);
    name[i] = static_cast<char>(shifted ^ net_scramble::kNameMask);
  }
  return name;
}

void ScrambleNetworkName(const std::string& name, uint8_t* stored) {
  uint8_t plain[net_definition_record::kNameWidth];
  coding::EncodeText(plain, net_definition_record::kNameWidth, name);
  for (int i = 0; i < net_definition_record::kNameWidth; ++i) {
    stored[i] =
        static_cast<uint8_t>((plain[i] ^ net_scramble::kNameMask) + net_scramble::kNameAmount);
  }
}

std::string ScrambledNetDefinition(int16_t type, const std::string& name) {
  uint8_t record[net_definition_record::kLength] = {};
  coding::EncodeFixed16(record + net_definition_record::kTypeOffset, ScrambleNetworkType(type));
  coding::EncodeFixed16(record + net_definition_record::kSecondWordOffset, ScrambleNetworkType(0));
  ScrambleNetworkName(name, record + net_definition_record::kNameOffset);
  // The explicit size keeps zero bytes, which do occur: a 't' in the name is stored as 0.
  return std::string(reinterpret_cast<const char*>(record), sizeof record);
}

}  // namespace tarn
