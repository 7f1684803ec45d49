// The colours of the in-band colour codes 1 to 35 (ANSI colour numbers: 0
// black, 1 red, 2 green, 3 yellow, 4 blue, 5 magenta, 6 cyan, 7 white).
#ifndef TARN_LINE_COLOUR_TABLE_H_
#define TARN_LINE_COLOUR_TABLE_H_

#include <cstdint>

namespace tarn {

struct ColourCodeColours {
  int16_t Intensity, Foreground, Background;
};

// Index 0 is not used.
extern const ColourCodeColours kColourCodeColours[36];

// Fills Shared.Line.ColourTable entries 1 to 35 from kColourCodeColours.
void FillColourTable();

}  // namespace tarn

#endif  // TARN_LINE_COLOUR_TABLE_H_
