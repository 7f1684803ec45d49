// Fixed-width little-endian integers and blank-padded text fields: the one
// place that knows how the BBS's record files encode their values.
#ifndef TARN_RECORDS_CODING_H_
#define TARN_RECORDS_CODING_H_

#include <cstdint>
#include <cstring>
#include <string>

namespace tarn {

namespace coding {

inline void EncodeFixed16(uint8_t* dst, int16_t value) {
  const uint16_t v = static_cast<uint16_t>(value);
  dst[0] = static_cast<uint8_t>(v);
  dst[1] = static_cast<uint8_t>(v >> 8);
}

inline void EncodeFixed32(uint8_t* dst, int32_t value) {
  const uint32_t v = static_cast<uint32_t>(value);
  dst[0] = static_cast<uint8_t>(v);
  dst[1] = static_cast<uint8_t>(v >> 8);
  dst[2] = static_cast<uint8_t>(v >> 16);
  dst[3] = static_cast<uint8_t>(v >> 24);
}

inline int16_t DecodeFixed16(const uint8_t* src) {
  return static_cast<int16_t>(static_cast<uint16_t>(src[0] | (src[1] << 8)));
}

inline int32_t DecodeFixed32(const uint8_t* src) {
  return static_cast<int32_t>(static_cast<uint32_t>(src[0]) | (static_cast<uint32_t>(src[1]) << 8) |
                              (static_cast<uint32_t>(src[2]) << 16) |
                              (static_cast<uint32_t>(src[3]) << 24));
}

// A text field of `width` bytes: all of them, trailing blanks included.
inline std::string DecodeText(const uint8_t* src, int width) {
  return std::string(reinterpret_cast<const char*>(src), static_cast<size_t>(width));
}

// Writes `text` blank-padded on the right, or cut, to exactly `width` bytes.
inline void EncodeText(uint8_t* dst, int width, const std::string& text) {
  const size_t n = text.size() < static_cast<size_t>(width) ? text.size() : width;
  std::memcpy(dst, text.data(), n);
  std::memset(dst + n, ' ', static_cast<size_t>(width) - n);
}

}  // namespace coding

}  // namespace tarn

#endif  // TARN_RECORDS_CODING_H_
