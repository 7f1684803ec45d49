// The 80 by 25 text screen on a Linux terminal or on a plain stream.
//
// The console keeps its own model of the screen: the window's rows, the
// cursor's row and column and the colours. The program reads the cursor's
// row from the model (RunCommand needs it), so it never has to ask the
// terminal.
//
// On a terminal the screen is the top-left 80 by 25 of the terminal. The
// window is the terminal's scroll region (DECSTBM), so output that runs past
// its bottom row scrolls those rows only and nothing has to be redrawn. Lines
// are wrapped at column 80 by the console itself, not by the terminal, so a
// wider terminal shows the same layout. Output is collected and written at
// line ends and before the program waits.
//
// A calling program prints lines of its own through stdio beside the
// screen's. In the line mode (its default) the console flushes stdout before
// each write of its own and writes each line as it ends, so both reach a
// file or pipe in the order they were made; tpurg, which prints nothing
// through stdio, lets plain lines collect into blocks.
//
// On a plain stream (a pipe, a file, a dumb terminal) there is no cursor to
// move: the current line is collected and printed when it ends, without its
// trailing blanks, and a line that holds nothing but blanks (written only to
// blank out a row) is not printed at all.
#include "tarn/platform/console.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "tarn/platform/host_calls.h"

namespace tarn {

namespace platform {

namespace {

constexpr int kDefaultForeground = 7;
constexpr int kDefaultBackground = 0;
// Collected terminal output is written once it grows past this.
constexpr size_t kFlushThreshold = 8192;

struct ConsoleState {
  bool Initialized = false;
  ConsoleKind Kind = ConsoleKind::kPlain;
  int Fd = 1;

  int WindowTop = 1;
  int WindowBottom = kScreenRows;
  int Row = 1;
  // One past the last column after a write into column 80: the next byte
  // wraps onto the next row first.
  int Column = 1;
  int Foreground = kDefaultForeground;
  int Background = kDefaultBackground;

  // Terminal: bytes not yet written.
  std::string Pending;
  // False until the terminal's scroll region, cursor and colours have been
  // set to the model's (at the first output, and again after a restore).
  bool TerminalInStep = false;
  // Something was drawn since the last restore, so there is something to
  // restore.
  bool TerminalTouched = false;
  // Which rows hold text (index 1-25), moved along when the window
  // scrolls, so the end can put the shell's prompt just below the output.
  bool RowHasText[kScreenRows + 1] = {};

  // What the terminal shows, byte and colours (foreground | background << 4)
  // of each cell (index 1-25, 1-80), so the screen can be drawn again after
  // the program was stopped and continued (Ctrl-Z, fg).
  unsigned char CellByte[kScreenRows + 1][kScreenColumns + 1] = {};
  unsigned char CellColour[kScreenRows + 1][kScreenColumns + 1] = {};

  // Plain stream: the current line's bytes, and how many of them FlushConsole
  // has already printed.
  std::string Line;
  size_t LineShown = 0;
};

ConsoleState console;
ConsoleOutputMode output_mode = ConsoleOutputMode::kLines;
// Set by InitConsole, for the real standard output: the program's exit then
// writes what is left, whether or not it went through EndProgram.
bool restore_at_exit = false;
// The first failure to write the screen's output (errno), 0 while none.
// It survives InitConsole: the end of the program reports it.
int output_error = 0;

void WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n =
        Retried([&] { return Host.write_screen(fd, bytes.data() + done, bytes.size() - done); });
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else {
      // A closed pipe or a full disk: the screen output is lost, but the run
      // goes on (stopping half way through would help nobody); its end says so.
      if (output_error == 0) output_error = n < 0 ? errno : ENOSPC;
      return;
    }
  }
}

void EnsureInitialized() {
  if (!console.Initialized) InitConsole();
}

int Clamp(int value, int low, int high) {
  return value < low ? low : (value > high ? high : value);
}

std::string Glyphs(const std::string& bytes, size_t from, size_t to) {
  std::string out;
  for (size_t i = from; i < to; ++i) out += Cp437Glyph(static_cast<unsigned char>(bytes[i]));
  return out;
}

// ---- terminal ----

std::string CursorSequence(int row, int column) {
  return "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H";
}

// A one-row window cannot be a scroll region; its scrolling is done by hand.
std::string RegionSequence() {
  if (console.WindowTop < console.WindowBottom) {
    return "\x1b[" + std::to_string(console.WindowTop) + ";" +
           std::to_string(console.WindowBottom) + "r";
  }
  return "\x1b[1;" + std::to_string(kScreenRows) + "r";
}

// The PC's colour numbers run blue-green-red; ANSI's run red-green-blue.
constexpr int kAnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

std::string ColourSequence(int foreground, int background) {
  if (foreground == kDefaultForeground && background == kDefaultBackground) {
    return "\x1b[0m";  // the terminal's own colours, whatever its theme
  }
  const int fg = foreground < 8 ? 30 + kAnsiColour[foreground] : 90 + kAnsiColour[foreground - 8];
  const int bg = 40 + kAnsiColour[background];
  return "\x1b[0;" + std::to_string(fg) + ";" + std::to_string(bg) + "m";
}

void FlushTerminal() {
  if (console.Pending.empty()) return;
  if (output_mode == ConsoleOutputMode::kLines) Host.flush_program_output();
  WriteAll(console.Fd, console.Pending);
  console.Pending.clear();
}

void Emit(const std::string& bytes) {
  console.Pending += bytes;
  if (console.Pending.size() > kFlushThreshold) FlushTerminal();
}

// Brings the terminal in step with the model before the first drawing.
void BringTerminalInStep() {
  console.TerminalTouched = true;
  if (console.TerminalInStep) return;
  console.TerminalInStep = true;
  Emit(RegionSequence() + CursorSequence(console.Row, Clamp(console.Column, 1, kScreenColumns)) +
       ColourSequence(console.Foreground, console.Background));
}

// Emits the sequence of a change the model has already made. When the
// terminal does not follow the model yet, the whole state is set instead,
// which includes the change. From the first cursor move on the program owns
// the screen, so a command's output lands where the model says.
void EmitChange(const std::string& bytes) {
  if (console.TerminalInStep) {
    console.TerminalTouched = true;
    Emit(bytes);
  } else {
    BringTerminalInStep();
  }
}

bool IsTerminal() {
  return console.Kind == ConsoleKind::kTerminal;
}

// ---- plain stream ----

size_t TrimmedLength(const std::string& text) {
  size_t n = text.size();
  while (n > 0 && text[n - 1] == ' ') --n;
  return n;
}

// Prints the current line and its line end. A line of nothing but blanks
// only blanked out a row and is not printed; an empty line is.
void EndPlainLine() {
  const size_t trimmed = TrimmedLength(console.Line);
  if (console.Line.empty() || trimmed > 0) {
    std::string out;
    if (trimmed > console.LineShown) out = Glyphs(console.Line, console.LineShown, trimmed);
    out += "\n";
    // In the block mode lines collect until a few kilobytes are waiting, a
    // key is awaited or the program ends: a purge of thousands of users into
    // a log file must not cost a system call per line.
    Emit(out);
    if (output_mode == ConsoleOutputMode::kLines) FlushTerminal();
  }
  console.Line.clear();
  console.LineShown = 0;
}

// ---- the model ----

int LowestRowWithText() {
  for (int r = kScreenRows; r >= 1; --r) {
    if (console.RowHasText[r]) return r;
  }
  return 0;
}

unsigned char CurrentColour() {
  return static_cast<unsigned char>(console.Foreground | (console.Background << 4));
}

void BlankCells(int row) {
  for (int c = 1; c <= kScreenColumns; ++c) {
    console.CellByte[row][c] = ' ';
    console.CellColour[row][c] = CurrentColour();
  }
}

void ForgetText(int top, int bottom) {
  for (int r = top; r <= bottom; ++r) {
    console.RowHasText[r] = false;
    BlankCells(r);
  }
}

void ScrollWindowText() {
  for (int r = console.WindowTop; r < console.WindowBottom; ++r) {
    console.RowHasText[r] = console.RowHasText[r + 1];
    std::memcpy(console.CellByte[r], console.CellByte[r + 1], sizeof console.CellByte[r]);
    std::memcpy(console.CellColour[r], console.CellColour[r + 1], sizeof console.CellColour[r]);
  }
  console.RowHasText[console.WindowBottom] = false;
  BlankCells(console.WindowBottom);
}

// Goes to column 1 of the next row. At the window's bottom row the window
// scrolls and the cursor stays on that row; at the screen's last row outside
// the window it stays there too.
void NewLine() {
  if (IsTerminal()) {
    BringTerminalInStep();
    if (console.Row == console.WindowBottom && console.WindowTop == console.WindowBottom) {
      Emit("\r\x1b[2K");  // a one-row window scrolls its only row away
    } else if (console.Row == console.WindowBottom || console.Row < kScreenRows) {
      Emit("\r\n");
    } else {
      Emit("\r");
    }
  }
  console.Column = 1;
  if (console.Row == console.WindowBottom) {
    ScrollWindowText();
  } else if (console.Row < kScreenRows) {
    ++console.Row;
  }
}

void PlaceCursor(int row, int column) {
  row = Clamp(row, 1, kScreenRows);
  column = Clamp(column, 1, kScreenColumns);
  if (!IsTerminal() && row != console.Row && !console.Line.empty()) EndPlainLine();
  console.Row = row;
  console.Column = column;
  if (IsTerminal()) EmitChange(CursorSequence(row, column));
}

// Runs at the process's exit, before stdio flushes its own streams: a
// program that returns from main without EndProgram loses no line.
extern "C" {

static void RestoreConsoleAtExit() {
  if (restore_at_exit) RestoreConsole();
}

}  // extern "C"

// A fresh screen, all blank, written to `output_fd`.
void StartConsole(ConsoleKind kind, int output_fd) {
  console = ConsoleState{};
  console.Initialized = true;
  console.Kind = kind;
  console.Fd = output_fd;
  for (int r = 1; r <= kScreenRows; ++r) BlankCells(r);
}

void UseStandardOutput(ConsoleKind kind) {
  StartConsole(kind, 1);
  restore_at_exit = true;
  static const bool registered = std::atexit(RestoreConsoleAtExit) == 0;
  (void)registered;
}

}  // namespace

void SetConsoleOutputMode(ConsoleOutputMode mode) {
  output_mode = mode;
}

ConsoleOutputMode CurrentConsoleOutputMode() {
  return output_mode;
}

void InitConsole() {
  const char* term = std::getenv("TERM");
  const bool capable = term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0;
  if (!(Host.isatty(1) && capable)) {
    UseStandardOutput(ConsoleKind::kPlain);
    return;
  }
  // On a terminal too small for the 80 by 25 screen the list rows would lie
  // outside it: plain lines instead, after one line that says why.
  winsize size{};
  const bool known = Host.ioctl(1, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0;
  if (known && (size.ws_row < kScreenRows || size.ws_col < kScreenColumns)) {
    UseStandardOutput(ConsoleKind::kPlain);
    ConsoleWriteLine("The screen needs a terminal of 80x25 or more; this one is " +
                     std::to_string(size.ws_col) + "x" + std::to_string(size.ws_row) +
                     ", so plain lines follow.");
    return;
  }
  UseStandardOutput(ConsoleKind::kTerminal);
}

void InitConsoleForTesting(ConsoleKind kind, int output_fd) {
  restore_at_exit = false;
  StartConsole(kind, output_fd);
}

int ConsoleOutputError() {
  return output_error;
}

void ClearConsoleOutputErrorForTesting() {
  output_error = 0;
}

ConsoleKind CurrentConsoleKind() {
  EnsureInitialized();
  return console.Kind;
}

void SetTextWindow(int top, int bottom) {
  EnsureInitialized();
  top = Clamp(top, 1, kScreenRows);
  bottom = Clamp(bottom, top, kScreenRows);
  console.WindowTop = top;
  console.WindowBottom = bottom;
  if (IsTerminal()) EmitChange(RegionSequence());
  PlaceCursor(top, 1);
}

void ClearWindow() {
  EnsureInitialized();
  if (IsTerminal()) {
    BringTerminalInStep();
    if (console.WindowTop == 1 && console.WindowBottom == kScreenRows) {
      Emit("\x1b[2J");
    } else {
      for (int r = console.WindowTop; r <= console.WindowBottom; ++r) {
        Emit(CursorSequence(r, 1) + "\x1b[2K");
      }
    }
  } else if (!console.Line.empty()) {
    EndPlainLine();
  }
  ForgetText(console.WindowTop, console.WindowBottom);
  PlaceCursor(console.WindowTop, 1);
}

void MoveCursor(int row, int column) {
  EnsureInitialized();
  PlaceCursor(row, column);
}

int CursorRow() {
  EnsureInitialized();
  return console.Row;
}

int CursorColumn() {
  EnsureInitialized();
  return Clamp(console.Column, 1, kScreenColumns);
}

void ConsoleWrite(const std::string& text) {
  EnsureInitialized();
  for (const char byte : text) {
    if (console.Column > kScreenColumns) NewLine();
    if (IsTerminal()) {
      BringTerminalInStep();
      Emit(Cp437Glyph(static_cast<unsigned char>(byte)));
    } else {
      console.Line += byte;
    }
    console.RowHasText[console.Row] = true;
    console.CellByte[console.Row][console.Column] = static_cast<unsigned char>(byte);
    console.CellColour[console.Row][console.Column] = CurrentColour();
    ++console.Column;
  }
}

void ConsoleEndLine() {
  EnsureInitialized();
  if (IsTerminal()) {
    NewLine();
    FlushTerminal();
  } else {
    EndPlainLine();
    NewLine();
  }
}

void SetConsoleColour(int foreground, int background) {
  EnsureInitialized();
  console.Foreground = foreground & 15;
  console.Background = background & 7;
  if (IsTerminal()) EmitChange(ColourSequence(console.Foreground, console.Background));
}

void FlushConsole() {
  EnsureInitialized();
  if (IsTerminal()) {
    FlushTerminal();
    return;
  }
  const size_t trimmed = TrimmedLength(console.Line);
  if (trimmed > console.LineShown) {
    Emit(Glyphs(console.Line, console.LineShown, trimmed));
    console.LineShown = trimmed;
  }
  FlushTerminal();
}

void RestoreConsole() {
  if (!console.Initialized) return;
  if (!IsTerminal()) {
    if (!console.Line.empty()) EndPlainLine();
    FlushTerminal();
    return;
  }
  if (!console.TerminalTouched) {
    FlushTerminal();
    return;
  }
  // The whole terminal scrolls again; the shell's prompt comes on the row
  // below the lowest one the program wrote.
  const int below = LowestRowWithText() + 1;
  Emit("\x1b[0m\x1b[r");
  if (below <= kScreenRows) {
    Emit(CursorSequence(below, 1) + "\x1b[K");
  } else {
    Emit(CursorSequence(kScreenRows, 1) + "\r\n");
  }
  FlushTerminal();
  console.TerminalTouched = false;
  console.TerminalInStep = false;
  console.WindowTop = 1;
  console.WindowBottom = kScreenRows;
  console.Row = below <= kScreenRows ? below : kScreenRows;
  console.Column = 1;
  console.Foreground = kDefaultForeground;
  console.Background = kDefaultBackground;
  ForgetText(1, kScreenRows);
  for (int r = 1; r < console.Row; ++r) console.RowHasText[r] = true;
}

void RedrawConsole() {
  if (!console.Initialized || !IsTerminal() || !console.TerminalTouched) return;
  std::string out = "\x1b[0m\x1b[r\x1b[2J";
  for (int r = 1; r <= kScreenRows; ++r) {
    int last = kScreenColumns;
    while (last >= 1 && console.CellByte[r][last] == ' ' &&
           console.CellColour[r][last] == kDefaultForeground) {
      --last;
    }
    if (last < 1) continue;
    out += CursorSequence(r, 1);
    int colour = -1;
    for (int c = 1; c <= last; ++c) {
      if (console.CellColour[r][c] != colour) {
        colour = console.CellColour[r][c];
        out += ColourSequence(colour & 15, (colour >> 4) & 7);
      }
      out += Cp437Glyph(console.CellByte[r][c]);
    }
  }
  Emit(out);
  console.TerminalInStep = false;
  BringTerminalInStep();
  FlushTerminal();
}

void SuspendConsoleForStop() {
  // Called from a signal handler: only write(2) and plain reads of the model.
  if (!console.Initialized || console.Kind != ConsoleKind::kTerminal || !console.TerminalTouched) {
    return;
  }
  // As RestoreConsole: the row below the lowest one with text, or a new
  // line at the bottom when the text reaches it.
  const int below = LowestRowWithText() + 1;
  const int row = below > kScreenRows ? kScreenRows : below;
  char text[32] = "\x1b[0m\x1b[r\x1b[";
  size_t n = std::strlen(text);
  if (row >= 10) text[n++] = static_cast<char>('0' + row / 10);
  text[n++] = static_cast<char>('0' + row % 10);
  for (const char c : std::string_view(below > kScreenRows ? ";1H\r\n" : ";1H\x1b[K")) {
    text[n++] = c;
  }
  ssize_t ignored = Host.write_screen(console.Fd, text, n);
  (void)ignored;
}

}  // namespace platform

}  // namespace tarn
