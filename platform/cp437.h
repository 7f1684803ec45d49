// Text in the PC's character set (code page 437), the set of the BBS's own
// files, and UTF-8, the set a sysop's Linux editor writes.
#ifndef TARN_PLATFORM_CP437_H_
#define TARN_PLATFORM_CP437_H_

#include <string>

namespace tarn {

namespace platform {

// Whether `text` is well-formed UTF-8: no stray or missing continuation
// bytes, no overlong forms, no surrogates, nothing beyond U+10FFFF.
bool IsValidUtf8(const std::string& text);

// The code page 437 bytes of the UTF-8 `text`, each character as the byte
// whose glyph it is (Cp437Glyph), ASCII as itself. False, leaving `bytes`
// unchanged, when `text` is no valid UTF-8 or holds a character the PC's set
// has no byte for.
bool Utf8ToCp437(const std::string& text, std::string& bytes);

}  // namespace platform

}  // namespace tarn

#endif  // TARN_PLATFORM_CP437_H_
