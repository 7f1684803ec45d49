// Raising a file error.
//
// The line goes to standard error once the screen is given back, so the
// sysop's terminal is usable again when it is read. A name is shown as it is
// when it is plain UTF-8, as a host name typed by the sysop is; a name from a
// BBS file is in the PC's character set and is shown as its glyphs. Either
// way no byte can reach the terminal as a control character.
#include "platform/file_errors.h"

#include <cstdio>

#include "platform/console.h"
#include "platform/program_end.h"

namespace tarn {

namespace platform {

namespace {

bool IsPlainUtf8(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return false;
    size_t length = c < 0x80             ? 1
                    : (c & 0xE0) == 0xC0 ? 2
                    : (c & 0xF0) == 0xE0 ? 3
                    : (c & 0xF8) == 0xF0 ? 4
                                         : 0;
    if (length == 0 || (length == 2 && c < 0xC2) || i + length > text.size()) return false;
    for (size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    // U+0080-U+009F are control characters too.
    if (c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) return false;
    i += length;
  }
  return true;
}

std::string ShownName(const std::string& name) {
  if (IsPlainUtf8(name)) return name;
  std::string shown;
  for (unsigned char c : name) shown += Cp437Glyph(c);
  return shown;
}

FileErrorCleanup error_cleanup = nullptr;
CleanupAfterFailure cleanup_after_failure = CleanupAfterFailure::kEndsTheRun;
bool cleaning_up = false;
bool error_shown = false;
std::string first_error_line;
std::string cleanup_step;
std::string cleanup_failures;  // "; <step> failed too: <error>" for each failed step
std::string cleanup_outcome;   // what the cleanup's last entry left undone
int cleanup_runs = 0;
// A cleanup that goes on after a failed step is run again at most this often.
constexpr int kMaxCleanupRuns = 16;
std::string renamed_from, renamed_to;  // ShowFileNameAs

std::string ErrorText(FileError error, const std::string& name) {
  const bool renamed = !renamed_from.empty() && name == renamed_from;
  std::string text =
      std::string(FileErrorText(error)) + ": " + ShownName(renamed ? renamed_to : name);
  if (error == FileError::kDriveNotMapped) {
    const bool has_drive = name.size() >= 2 && name[1] == ':';
    const char letter = has_drive ? static_cast<char>(name[0] & ~0x20) : 'D';
    text += std::string(" (map the drive with /DRIVE=") + letter + ":/host/directory)";
  }
  return text;
}

// One entry of the cleanup; what it leaves undone ends the line.
void RunCleanup(std::string& line) {
  cleanup_step = "undoing the change";
  cleanup_outcome.clear();
  error_cleanup();
  line += cleanup_outcome;
}

}  // namespace

void SetFileErrorCleanup(FileErrorCleanup cleanup, CleanupAfterFailure after_failure) {
  error_cleanup = cleanup;
  cleanup_after_failure = after_failure;
}

void SetCleanupStep(const std::string& step) {
  cleanup_step = step;
}

void SetCleanupOutcome(const std::string& text) {
  cleanup_outcome = text;
}

void ShowFileNameAs(const std::string& name, const std::string& shown) {
  renamed_from = name;
  renamed_to = shown;
}

void RaiseFileError(FileError error, const std::string& name) {
  // The end closes the files; a failure while it does has no line of its own.
  if (error_shown) EndProgram(kExitFileError);
  RestoreConsole();
  std::string line;
  if (cleaning_up) {
    // The undoing failed as well: the one line says what is left undone.
    cleanup_failures += "; " + cleanup_step + " failed too: " + ErrorText(error, name);
    line = first_error_line + cleanup_failures;
    // The frames of the failed step are never returned to: the cleanup is
    // entered afresh and goes on with the steps it has not tried.
    if (cleanup_after_failure == CleanupAfterFailure::kNextStep &&
        ++cleanup_runs < kMaxCleanupRuns) {
      RunCleanup(line);
    }
  } else {
    line = ProgramName() + ": " + ErrorText(error, name);
    if (error_cleanup != nullptr) {
      cleaning_up = true;
      first_error_line = line;
      cleanup_runs = 1;
      RunCleanup(line);
    }
  }
  error_shown = true;
  line += '\n';
  std::fflush(stdout);
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
  EndProgram(kExitFileError);
}

}  // namespace platform

}  // namespace tarn
