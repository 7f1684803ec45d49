// The PC's character set as the sysop's terminal shows it.
//
// Every byte the console writes goes through this table, the control bytes
// included: they show as the glyphs the PC's display adapter drew for them,
// so a handle or a message line can never reach the terminal as a control
// sequence. Byte 0 shows as a blank and byte 255 as a no-break space, as on
// the PC.
#include "tarn/platform/cp437.h"

#include <cstdint>
#include <unordered_map>

#include "tarn/platform/console.h"

namespace tarn {

namespace platform {

namespace {

// clang-format off
const char* const kGlyphs[256] = {
    /* 00 */ " ", "☺", "☻", "♥", "♦", "♣", "♠", "•", "◘", "○", "◙", "♂", "♀", "♪", "♫", "☼",
    /* 10 */ "►", "◄", "↕", "‼", "¶", "§", "▬", "↨", "↑", "↓", "→", "←", "∟", "↔", "▲", "▼",
    /* 20 */ " ", "!", "\"", "#", "$", "%", "&", "'", "(", ")", "*", "+", ",", "-", ".", "/",
    /* 30 */ "0", "1", "2", "3", "4", "5", "6", "7", "8", "9", ":", ";", "<", "=", ">", "?",
    /* 40 */ "@", "A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M", "N", "O",
    /* 50 */ "P", "Q", "R", "S", "T", "U", "V", "W", "X", "Y", "Z", "[", "\\", "]", "^", "_",
    /* 60 */ "`", "a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n", "o",
    /* 70 */ "p", "q", "r", "s", "t", "u", "v", "w", "x", "y", "z", "{", "|", "}", "~", "⌂",
    /* 80 */ "Ç", "ü", "é", "â", "ä", "à", "å", "ç", "ê", "ë", "è", "ï", "î", "ì", "Ä", "Å",
    /* 90 */ "É", "æ", "Æ", "ô", "ö", "ò", "û", "ù", "ÿ", "Ö", "Ü", "¢", "£", "¥", "₧", "ƒ",
    /* A0 */ "á", "í", "ó", "ú", "ñ", "Ñ", "ª", "º", "¿", "⌐", "¬", "½", "¼", "¡", "«", "»",
    /* B0 */ "░", "▒", "▓", "│", "┤", "╡", "╢", "╖", "╕", "╣", "║", "╗", "╝", "╜", "╛", "┐",
    /* C0 */ "└", "┴", "┬", "├", "─", "┼", "╞", "╟", "╚", "╔", "╩", "╦", "╠", "═", "╬", "╧",
    /* D0 */ "╨", "╤", "╥", "╙", "╘", "╒", "╓", "╫", "╪", "┘", "┌", "█", "▄", "▌", "▐", "▀",
    /* E0 */ "α", "ß", "Γ", "π", "Σ", "σ", "µ", "τ", "Φ", "Θ", "Ω", "δ", "∞", "φ", "ε", "∩",
    /* F0 */ "≡", "±", "≥", "≤", "⌠", "⌡", "÷", "≈", "°", "∙", "·", "√", "ⁿ", "²", "■", "\xC2\xA0",
};
// clang-format on

}  // namespace

const char* Cp437Glyph(unsigned char byte) {
  return kGlyphs[byte];
}

namespace {

// Decodes the character at `at`, moving `at` past it; -1 when the bytes
// there are no well-formed UTF-8.
int32_t NextCodePoint(const std::string& text, size_t& at) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return text[at++];
  const size_t length = (lead & 0xE0) == 0xC0   ? 2
                        : (lead & 0xF0) == 0xE0 ? 3
                        : (lead & 0xF8) == 0xF0 ? 4
                                                : 0;
  if (length == 0 || at + length > text.size()) return -1;
  int32_t code = lead & (0x7F >> length);
  for (size_t k = 1; k < length; ++k) {
    if ((byte(at + k) & 0xC0) != 0x80) return -1;
    code = code << 6 | (byte(at + k) & 0x3F);
  }
  constexpr int32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < kLeast[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return -1;
  at += length;
  return code;
}

// The byte of each glyph above ASCII; the first byte wins where two share
// one (byte 0 shows as a blank, as the blank does).
const std::unordered_map<std::string, char>& BytesOfGlyphs() {
  static const std::unordered_map<std::string, char> bytes = [] {
    std::unordered_map<std::string, char> map;
    for (int b = 1; b < 256; ++b) {
      if (static_cast<unsigned char>(kGlyphs[b][0]) >= 0x80) {
        map.emplace(kGlyphs[b], static_cast<char>(b));
      }
    }
    return map;
  }();
  return bytes;
}

}  // namespace

bool IsValidUtf8(const std::string& text) {
  for (size_t at = 0; at < text.size();) {
    if (NextCodePoint(text, at) < 0) return false;
  }
  return true;
}

bool Utf8ToCp437(const std::string& text, std::string& bytes) {
  std::string converted;
  for (size_t at = 0; at < text.size();) {
    const size_t start = at;
    const int32_t code = NextCodePoint(text, at);
    if (code < 0) return false;
    if (code < 0x80) {
      converted += static_cast<char>(code);
      continue;
    }
    const auto found = BytesOfGlyphs().find(text.substr(start, at - start));
    if (found == BytesOfGlyphs().end()) return false;
    converted += found->second;
  }
  bytes = converted;
  return true;
}

}  // namespace platform

}  // namespace tarn
