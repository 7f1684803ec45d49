/*
 * Holds the fixed colours of the codes and copies them into Shared.Line, where SetColour reads
 * them.
 */
#include "tarn/line/colour_table.h"

#include "tarn/records/shared_data.h"

namespace tarn {

// Each row is intensity, foreground, background, and its position is the code number, so rows must
// not be moved. "C" is code 12: {1, 7, 1}, bold white on red.
const ColourCodeColours kColourCodeColours[36] = {
    {0, 0, 0},                                                         // not used
    {1, 6, 0}, {1, 3, 0}, {0, 5, 0}, {1, 7, 4}, {1, 2, 0}, {1, 1, 0},  // 1-6
    {1, 4, 0}, {0, 3, 0}, {0, 6, 0},                                   // 7-9
    {0, 2, 0}, {1, 5, 0}, {1, 7, 1}, {1, 3, 1}, {1, 6, 1}, {0, 7, 1},  // A-F
    {1, 4, 2}, {1, 1, 3}, {1, 4, 3}, {1, 3, 4}, {1, 6, 4}, {0, 7, 4},  // G-L
    {1, 7, 5}, {0, 0, 6}, {0, 0, 7}, {0, 1, 7}, {0, 4, 7}, {1, 7, 7},  // M-R
    {1, 1, 7}, {1, 4, 7}, {1, 7, 0}, {0, 0, 1}, {0, 0, 4}, {0, 0, 5},  // S-X
    {1, 7, 2}, {1, 7, 6},                                              // Y-Z
};

void FillColourTable() {
  ColourTableData& table = Shared.Line.ColourTable;
  // Entry 0 is left as it was; SetColour handles code 0 as a reset without the table.
  for (int code = 1; code <= 35; ++code) {
    table.Intensity[code] = kColourCodeColours[code].Intensity;
    table.Foreground[code] = kColourCodeColours[code].Foreground;
    table.Background[code] = kColourCodeColours[code].Background;
  }
}

}  // namespace tarn
