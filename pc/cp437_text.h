// Code page 437, the PC's character set, and UTF-8, the character set of
// today's terminals. A caller whose terminal is UTF-8 gets every byte above
// 127 as the character it shows on a PC, and what he types comes back as
// code page 437; bytes 0 to 127 are the same in both and pass unchanged.
#ifndef TARN_PC_CP437_TEXT_H_
#define TARN_PC_CP437_TEXT_H_

#include <cstdint>
#include <string>

namespace tarn {

namespace pc {

// Appends the UTF-8 form of the code page 437 byte to `out`.
void Cp437ToUtf8(uint8_t byte, std::string& out);

// UTF-8 read a byte at a time; a character may end in a later read.
struct Utf8Reader {
  uint32_t Code = 0;
  int Left = 0;  // continuation bytes still to come
};
// Takes one byte of UTF-8. True when a character is complete, with its code
// page 437 byte in `out`; a character code page 437 lacks, and a malformed
// sequence, give '?'.
bool Utf8ToCp437(Utf8Reader& reader, uint8_t byte, uint8_t& out);

}  // namespace pc

}  // namespace tarn

#endif  // TARN_PC_CP437_TEXT_H_
