// The caller's terminal as the far end of the line sees it: where he calls
// from, what his terminal says it is and how large its window is, and
// whether it shows UTF-8, so that the PC's code page 437 is translated on the
// way (and back from what he types). A program switches the translation off
// while it moves a file, whose bytes must pass as they are.
#ifndef TARN_LINE_CALLER_TERMINAL_H_
#define TARN_LINE_CALLER_TERMINAL_H_

#include <cstdint>

namespace tarn {

// Fills Shared.Line.CallerAddress, CallerTerminalType, CallerColumns and
// CallerRows from the far end ("" and 0 for what it does not know, and in local mode).
void ReadCallerTerminal();
// 1: the caller's terminal is UTF-8, bytes above 127 are translated both
// ways; 0: every byte passes as it is.
void SetCharacterTranslation(const int16_t& on);

}  // namespace tarn

#endif  // TARN_LINE_CALLER_TERMINAL_H_
