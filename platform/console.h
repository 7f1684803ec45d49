// The 80 by 25 text screen.
//
// On a terminal it draws with ANSI/VT100 sequences in the top-left 80x25 of
// the terminal. Otherwise it writes plain lines only (no escapes, no cursor
// movement), so a log file or a pipe reads cleanly: trailing blanks are
// trimmed and a line written only to blank out a row is not printed.
// Either way each byte of text is shown as its code page 437 glyph in UTF-8,
// so text from the BBS's files can never send a control sequence.
//
// The console keeps its own model of the cursor and the window, so the
// cursor's row can be read without asking the terminal.
#ifndef TARN_PLATFORM_CONSOLE_H_
#define TARN_PLATFORM_CONSOLE_H_

#include <string>

namespace tarn {

namespace platform {

constexpr int kScreenRows = 25;
constexpr int kScreenColumns = 80;

enum class ConsoleKind { kTerminal, kPlain };

// How the screen's output reaches its descriptor.
//   kLines   every line is written as it ends, after the program's own
//            standard output (stdio) is flushed, so a file or a pipe gets the
//            program's lines and the screen's in the order they were made;
//            the default, for calling programs.
//   kBlocks  lines collect and go out a few kilobytes at a time (on a
//            terminal at every line end), and before the program waits: a
//            purge of thousands of users into a log file costs few writes.
//            tpurg's choice.
// Either way a program's end writes what is left, also when it returns from
// main or calls exit without EndProgram.
enum class ConsoleOutputMode { kLines, kBlocks };
void SetConsoleOutputMode(ConsoleOutputMode mode);
ConsoleOutputMode CurrentConsoleOutputMode();

// Chooses the kind from standard output (a terminal or not); called once at
// start, or by the first output. Tests may set the kind and an output file
// descriptor directly.
void InitConsole();
void InitConsoleForTesting(ConsoleKind kind, int output_fd);
ConsoleKind CurrentConsoleKind();

// Makes rows top..bottom (1-based, inclusive) the scrolling window and puts
// the cursor at (top, 1).
void SetTextWindow(int top, int bottom);
// Clears the window's rows and puts the cursor at its first row, column 1.
void ClearWindow();
void MoveCursor(int row, int column);
int CursorRow();
int CursorColumn();

// Writes text at the cursor; running past the window's last row scrolls the
// window only.
void ConsoleWrite(const std::string& text);
// Ends the current line: the cursor goes to column 1 of the next row.
void ConsoleEndLine();
inline void ConsoleWriteLine(const std::string& text) {
  ConsoleWrite(text);
  ConsoleEndLine();
}

// PC colours 0-15 for the foreground, 0-7 for the background.
void SetConsoleColour(int foreground, int background);

// Pushes any buffered output out (before the program waits for a key).
void FlushConsole();

// Leaves the terminal as it was found: scroll region and colours reset, the
// cursor on a fresh line below the output. Safe to call more than once and
// from a signal handler's exit path.
void RestoreConsole();

// The errno of the first write of screen output that failed (standard
// output on a full disk, a closed pipe), or 0. The output is dropped and the
// run goes on; the program's end reports it.
int ConsoleOutputError();
void ClearConsoleOutputErrorForTesting();

// Draws the whole screen again from the console's model and puts the
// terminal's window, cursor and colours back (after the program was stopped
// with Ctrl-Z and continued). Nothing happens on a plain stream.
void RedrawConsole();

// For the stop signal's handler, so async-signal-safe: resets the terminal's
// scroll region and colours and puts the cursor below the output, for the
// shell that takes the terminal over. The model stays as it is, for
// RedrawConsole.
void SuspendConsoleForStop();

// The UTF-8 form of a code page 437 byte, used by the console for every byte.
const char* Cp437Glyph(unsigned char byte);

}  // namespace platform

}  // namespace tarn

#endif  // TARN_PLATFORM_CONSOLE_H_
