/*
 * Cuts text at character 3, writes the plain pieces and turns the character after each cut into a
 * colour change. SetColour compares the wanted colours with the Current fields in Shared.Line,
 * which mirror what the terminal shows, and sends just the difference. The colour table must be
 * filled before codes 1 to 35 are used.
 */
#include "tarn/line/colour_output.h"

#include "tarn/general/text.h"
#include "tarn/line/console_device.h"
#include "tarn/line/serial_port.h"
#include "tarn/records/shared_data.h"

namespace tarn {

namespace {

LineData& Line() {
  return Shared.Line;
}

void WritePiece(const std::string& piece) {
  if (Line().ConsoleEcho != 0) WriteConsoleDevice(piece);
  if (Line().LocalMode == 0) SendText(piece);
}

}  // namespace

// Capitals start 7 places after the end of the digits, hence the second subtraction: "B" is 66, 66
// - 48 = 18, 18 - 7 = 11.
int16_t ColourCodeNumber(unsigned char code_character) {
  int16_t code = static_cast<int16_t>(code_character - 48);
  if (code > 9) code = static_cast<int16_t>(code - 7);
  return code;
}

void OutputText(const std::string& text) {
  CheckCarrier();
  if (Line().CarrierPresent == 0) return;
  size_t from = 0;
  while (true) {
    const size_t at = text.find('\x03', from);
    if (at == std::string::npos) break;
    WritePiece(text.substr(from, at - from));
    if (at + 1 >= text.size()) return;  // a code character is missing: dropped
    SetColour(ColourCodeNumber(static_cast<unsigned char>(text[at + 1])));
    from = at + 2;
  }
  WritePiece(text.substr(from));
}

void SetColour(const int16_t& code) {
  LineData& line = Line();
  if (line.TerminalMode == 0) return;
  if (line.TerminalMode == 3) {
    if (code >= 0 && code <= 70) SendText(std::string(1, '\x03') + static_cast<char>(code));
    return;
  }
  if (code == 0) {
    // The reset takes the plain text path, so it depends on the carrier and is echoed as well.
    OutputText(line.EscapeText + "[0m");
    line.CurrentForeground = 7;
    line.CurrentBackground = 0;
    line.CurrentIntensity = 0;
    return;
  }
  if (code < 0) return;  // no colour for it
  int16_t intensity, foreground, background;
  if (code > 35) {
    intensity = 1;
    foreground = static_cast<int16_t>(code - 36);
    background = line.CurrentBackground;
  } else {
    intensity = line.ColourTable.Intensity[code];
    foreground = line.ColourTable.Foreground[code];
    background = line.ColourTable.Background[code];
  }
  std::string s = line.EscapeText + "[";
  if (intensity != line.CurrentIntensity) {
    if (intensity == 1) {
      s += "1;";
    } else {
      s += "0;";
      // Attribute 0 resets both colours on the terminal too, so the mirror must follow before the
      // comparisons below. Going from bold cyan to code 9, plain cyan, "36" is then sent again;
      // otherwise the text would turn white.
      line.CurrentForeground = 7;
      line.CurrentBackground = 0;
    }
    line.CurrentIntensity = intensity;
  }
  if (background != line.CurrentBackground) {
    s += "4" + IntToText(background) + ";";
    line.CurrentBackground = background;
  }
  if (foreground != line.CurrentForeground) {
    s += "3" + IntToText(foreground);
    line.CurrentForeground = foreground;
  }
  if (s.back() == '[') return;
  // A new background without a new foreground leaves a separator at the end: "41;" becomes "41".
  if (s.back() == ';') s.pop_back();
  s += "m";
  if (line.LocalMode == 0) SendText(s);
  if (line.ConsoleEcho != 0) WriteConsoleDevice(s);
}

void ColourCodeText(const int16_t& code, std::string& text) {
  if (code > 9) {
    text = std::string(1, '\x03') + static_cast<char>(code + 55);
  } else {
    text = std::string(1, '\x03') + IntToText(code);
  }
}

void EraseCharacters(const int16_t& count) {
  for (int16_t i = 0; i < count; ++i) OutputText("\b \b");
}

void ClearCallerScreen() {
  // The colour is reset first because many terminals fill an erased screen with the current
  // background.
  SetColour(0);
  OutputText(Line().ClearScreenPrefix + Line().EscapeText + "[2J");
  Line().ScreenLineCount = 0;
}

}  // namespace tarn
