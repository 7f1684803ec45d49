// Polling the keyboard without waiting.
//
// On a terminal the line discipline would hold typed keys back until Enter
// and echo them, so on first use the terminal is switched to non-canonical
// mode without echo and with reads that return at once (VMIN=0, VTIME=0).
// Signals stay on, so Ctrl-C still interrupts the program. Enter reads as
// CR (13), as on the PC. The original settings come back with
// RestoreKeyboard, which every program end calls.
//
// When standard input is not a terminal (a pipe or a file of answers), its
// bytes are the keys one by one and its end is reported as kEnd.
#include "tarn/platform/keyboard.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "tarn/platform/host_calls.h"

namespace tarn {

namespace platform {

namespace {

constexpr char kEscape = 27;
// The bytes of one escape sequence arrive together; when only the escape is
// there yet, the rest is given this long before the escape counts as a key
// of its own.
constexpr int kSequenceGraceMilliseconds = 5;

struct KeyboardState {
  bool Chosen = false;  // Fd and IsTerminal are set
  int Fd = 0;
  bool IsTerminal = false;
  bool Raw = false;  // the terminal is in our mode and `Saved` holds its own
  termios Saved{};
  termios Ours{};  // our mode, set again after a stop (Ctrl-Z, fg)
  bool Ended = false;
  bool Failed = false;  // the input ended with a read error
  std::string Buffer;   // bytes read but not yet returned as keys
};

KeyboardState keyboard;

void ChooseInput() {
  if (keyboard.Chosen) return;
  keyboard.Chosen = true;
  keyboard.Fd = 0;
  keyboard.IsTerminal = Host.isatty(0) != 0;
}

void EnterRawMode() {
  if (keyboard.Raw) return;
  termios mode{};
  if (Host.tcgetattr(keyboard.Fd, &mode) != 0) return;
  keyboard.Saved = mode;
  mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  mode.c_lflag |= ISIG;
  mode.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR);
  mode.c_cc[VMIN] = 0;
  mode.c_cc[VTIME] = 0;
  keyboard.Ours = mode;
  if (Host.tcsetattr(keyboard.Fd, TCSANOW, &mode) == 0) keyboard.Raw = true;
}

// Reads what is there without waiting longer than `milliseconds`. Returns
// false at the end of the input.
bool ReadAvailable(int milliseconds) {
  pollfd p{keyboard.Fd, POLLIN, 0};
  const int ready = Retried([&] { return Host.poll(&p, 1, milliseconds); });
  if (ready <= 0) return true;
  char bytes[64];
  // A pipe gives one byte per poll, so that keys after the one asked for stay
  // with the sender; the terminal gives what was typed.
  const size_t wanted = keyboard.IsTerminal ? sizeof bytes : 1;
  const ssize_t n = Retried([&] { return Host.read_keys(keyboard.Fd, bytes, wanted); });
  if (n > 0) {
    keyboard.Buffer.append(bytes, static_cast<size_t>(n));
    return true;
  }
  // Ready but nothing to read: the end of a pipe or file, or a terminal that
  // hung up.
  if (n == 0) return false;
  if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
  keyboard.Failed = true;
  return false;
}

// The length of the escape sequence at the start of the buffer: ESC [ with
// parameter and intermediate bytes up to a final byte, or ESC O and one
// byte. 0 while the sequence is incomplete; 1 for a lone escape.
size_t SequenceLength(const std::string& b) {
  if (b.size() < 2) return 0;
  if (b[1] == 'O') return b.size() >= 3 ? 3 : 0;
  if (b[1] != '[') return 1;
  for (size_t i = 2; i < b.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(b[i]);
    if (c >= 0x40 && c <= 0x7E) return i + 1;
    if (c < 0x20 || c > 0x3F) return i;  // broken off: what came so far is the key
  }
  return 0;
}

KeyPoll TakeKey(size_t length) {
  KeyPoll poll{KeyStatus::kKey, keyboard.Buffer.substr(0, length)};
  keyboard.Buffer.erase(0, length);
  return poll;
}

}  // namespace

KeyPoll PollKey() {
  ChooseInput();
  if (keyboard.IsTerminal) EnterRawMode();
  if (keyboard.Buffer.empty() && !keyboard.Ended) keyboard.Ended = !ReadAvailable(0);
  if (keyboard.Buffer.empty()) {
    if (keyboard.Failed) return KeyPoll{KeyStatus::kError, ""};
    return KeyPoll{keyboard.Ended ? KeyStatus::kEnd : KeyStatus::kNone, ""};
  }
  if (!keyboard.IsTerminal || keyboard.Buffer[0] != kEscape) return TakeKey(1);

  size_t length = SequenceLength(keyboard.Buffer);
  if (length == 0) {
    ReadAvailable(kSequenceGraceMilliseconds);
    length = SequenceLength(keyboard.Buffer);
  }
  if (length == 0) length = keyboard.Buffer.size();  // an escape sequence cut short
  return TakeKey(length);
}

void RestoreKeyboard() {
  if (!keyboard.Raw) return;
  Host.tcsetattr(keyboard.Fd, TCSANOW, &keyboard.Saved);
  keyboard.Raw = false;
}

// The shell that takes the terminal over after a stop gets it in its own
// mode; after the continue it is put in ours again. tcsetattr is
// async-signal-safe, and `Raw` only tells whether there is anything to do.
void SuspendKeyboardForStop() {
  if (keyboard.Raw) Host.tcsetattr(keyboard.Fd, TCSANOW, &keyboard.Saved);
}

void ResumeKeyboardAfterStop() {
  if (keyboard.Raw) Host.tcsetattr(keyboard.Fd, TCSANOW, &keyboard.Ours);
}

void SetKeyboardInputForTesting(int fd, bool is_terminal) {
  RestoreKeyboard();
  keyboard = KeyboardState{};
  keyboard.Chosen = true;
  keyboard.Fd = fd;
  keyboard.IsTerminal = is_terminal;
}

}  // namespace platform

}  // namespace tarn
