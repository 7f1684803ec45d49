// Loading what a BBS line needs from the main configuration, the system paths
// and the first network file into the shared data block.
#ifndef TARN_LINE_LINE_SETTINGS_H_
#define TARN_LINE_LINE_SETTINGS_H_

namespace tarn {

// Reads main configuration record 1 (MAIN.CFG, file 6), takes PortKind and the
// two kept texts from it, corrects the line count and the setting at offset
// 80 in memory, and fills the colour table.
void LoadLineSettings();
// Reads syspaths.cfg into the path prefixes, NET.1's "systemid=" and
// "netdir=", and seeds the random numbers from the command tail.
void LoadLinePaths();

}  // namespace tarn

#endif  // TARN_LINE_LINE_SETTINGS_H_
