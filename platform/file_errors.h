// Raising a file error: the one line that names the failure and the file,
// the undoing of a change the failure left half made, and the end of the run
// (exit status kExitFileError), never a crash.
#ifndef TARN_PLATFORM_FILE_ERRORS_H_
#define TARN_PLATFORM_FILE_ERRORS_H_

#include <string>

#include "tarn/platform/file_error_kinds.h"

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
// failure to the line, and the program ends at once.
using FileErrorCleanup = void (*)();
void SetFileErrorCleanup(FileErrorCleanup cleanup);

// A clean-up of several steps that goes on past one that fails: the file
// layer runs the steps in order, each on the plan's context. First Begin
// (when given) takes stock of what the failure left. A step whose
// precondition does not hold, given the outcomes of the steps before it, is
// passed over. A step that meets a file error itself is noted as failed (its
// name, or what it gave with SetCleanupStep, and the second failure go on the
// line) and the next step is run: the failed step is never returned to, and
// no step runs twice. After the last step, Account gives what the steps'
// outcomes leave undone, for the end of the line.
enum class StepOutcome { kPassedOver, kDone, kFailed };
constexpr int kMostCleanupSteps = 8;
struct CleanupStep {
  const char* Name;  // what the step does, as the line names it when it fails
  void (*Run)(void* context);
  // nullptr: the step always runs.
  bool (*Precondition)(const void* context, const StepOutcome* before) = nullptr;
};
struct CleanupPlan {
  void* Context = nullptr;
  void (*Begin)(void* context) = nullptr;
  const CleanupStep* Steps = nullptr;
  int StepCount = 0;  // at most kMostCleanupSteps
  std::string (*Account)(const void* context, const StepOutcome* outcomes) = nullptr;
};
void SetFileErrorCleanup(const CleanupPlan& plan);

void SetCleanupStep(const std::string& step);
// What the running cleanup leaves undone, said at the end of the line
// ("; the backup pair is half changed over: ...").
void SetCleanupOutcome(const std::string& text);

}  // namespace platform

}  // namespace tarn

#endif  // TARN_PLATFORM_FILE_ERRORS_H_
