// The NUL-padded text fields of the Fido message headers.
#ifndef TARN_FIDOPROC_FIDO_HEADER_TEXT_H_
#define TARN_FIDOPROC_FIDO_HEADER_TEXT_H_

#include <cstring>
#include <string>

#include "tarn/records/record_buffer.h"

namespace tarn {

// Writes `text` NUL-padded, or cut, to the field's width. A text that fills
// the field has no NUL.
template <int N>
void SetHeaderText(RecordBuffer<N>& header, TextField field, const std::string& text) {
  const size_t width = static_cast<size_t>(field.Width);
  const size_t n = text.size() < width ? text.size() : width;
  std::memcpy(header.data() + field.Offset, text.data(), n);
  std::memset(header.data() + field.Offset + n, 0, width - n);
}

// The field up to its first NUL byte; the whole field when it has none.
template <int N>
std::string HeaderTextToNul(const RecordBuffer<N>& header, TextField field) {
  const char* start = reinterpret_cast<const char*>(header.data() + field.Offset);
  const void* nul = std::memchr(start, 0, static_cast<size_t>(field.Width));
  const size_t n = nul == nullptr ? static_cast<size_t>(field.Width)
                                  : static_cast<size_t>(static_cast<const char*>(nul) - start);
  return std::string(start, n);
}

}  // namespace tarn

#endif  // TARN_FIDOPROC_FIDO_HEADER_TEXT_H_
