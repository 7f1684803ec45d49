// Texts with in-band colour codes (character 3 and one code character) sent
// to the caller's terminal and echoed on the console device. By TerminalMode
// a code becomes nothing (0), passes through as two bytes (3), or becomes an
// ANSI sequence carrying only what changed (any other mode).
#ifndef TARN_LINE_COLOUR_OUTPUT_H_
#define TARN_LINE_COLOUR_OUTPUT_H_

#include <cstdint>
#include <string>

namespace tarn {

void OutputText(const std::string& text);
void SetColour(const int16_t& code);
void ColourCodeText(const int16_t& code, std::string& text);
void EraseCharacters(const int16_t& count);
void ClearCallerScreen();

// The code number of a code character: "0"-"9" 0-9, "A"-"Z" 10-35.
int16_t ColourCodeNumber(unsigned char code_character);

}  // namespace tarn

#endif  // TARN_LINE_COLOUR_OUTPUT_H_
