// Raising a file error: the one line that names the failure and the file,
// the undoing of a change the failure left half made, and the end of the run
// (exit status kExitFileError), never a crash.
#ifndef TPURG_PLATFORM_FILE_ERRORS_H_
#define TPURG_PLATFORM_FILE_ERRORS_H_

#include <string>

#include "platform/file_error_kinds.h"

namespace tarn {

namespace platform {

// Ends the program: restores the terminal, closes every file and prints
// "<program>: <FileErrorText>: <name>" (plus a hint for an unmapped drive).
// Only the first file error of a run prints a line.
[[noreturn]] void RaiseFileError(FileError error, const std::string& name);

// The lines about the file opened as `name` name it `shown` instead, as the
// trace log's bare name would not say where it lies. One such name at a time.
void ShowFileNameAs(const std::string& name, const std::string& shown);

// A procedure that a file error runs before the program ends, to undo a
// change it left half made (nullptr: none). What it could not mend it gives
// with SetCleanupOutcome, for the end of the error line. A file error while
// it runs adds the step that was being taken (SetCleanupStep) and the second
// failure to the line; then, by default, the program ends at once. A cleanup
// set with kNextStep is run again instead, so that it can go on with the
// steps it has not tried yet (it keeps its own account of where it stands);
// the outcome it gives then comes last.
using FileErrorCleanup = void (*)();
enum class CleanupAfterFailure { kEndsTheRun, kNextStep };
void SetFileErrorCleanup(FileErrorCleanup cleanup,
                         CleanupAfterFailure after_failure = CleanupAfterFailure::kEndsTheRun);
void SetCleanupStep(const std::string& step);
// What the running cleanup leaves undone, said at the end of the line
// ("; the backup pair is half changed over: ..."); each entry of the cleanup
// begins with nothing to say.
void SetCleanupOutcome(const std::string& text);

}  // namespace platform

}  // namespace tarn

#endif  // TPURG_PLATFORM_FILE_ERRORS_H_
