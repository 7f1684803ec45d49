// A key poll that never waits.
//
// On a terminal, standard input is put into raw, non-blocking mode on first use
// and restored by RestoreKeyboard (and at every program end). An extended key
// (an escape sequence) reads as one key. When standard input is not a
// terminal, its bytes are the keys, and its end is reported as such. A read
// that fails (EIO: a terminal that went away under a background job, ...) is
// reported as kError, never as the end of the keys.
#ifndef TARN_PLATFORM_KEYBOARD_H_
#define TARN_PLATFORM_KEYBOARD_H_

#include <string>

namespace tarn {

namespace platform {

enum class KeyStatus { kNone, kKey, kEnd, kError };

struct KeyPoll {
  KeyStatus Status;
  std::string Key;  // one byte for an ordinary key; the whole sequence for an extended key
};

KeyPoll PollKey();
void RestoreKeyboard();
// For the stop and continue signals' handlers (async-signal-safe): give the
// terminal its own mode back before the program stops, and take ours again
// once it continues.
void SuspendKeyboardForStop();
void ResumeKeyboardAfterStop();
// Reads keys from `fd` instead of standard input (tests).
void SetKeyboardInputForTesting(int fd, bool is_terminal);

}  // namespace platform

}  // namespace tarn

#endif  // TARN_PLATFORM_KEYBOARD_H_
