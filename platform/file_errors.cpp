// Raising a file error.
//
// The line goes to standard error once the screen is given back, so the
// sysop's terminal is usable again when it is read. A name is shown as it is
// when it is plain UTF-8, as a host name typed by the sysop is; a name from a
// BBS file is in the PC's character set and is shown as its glyphs. Either
// way no byte can reach the terminal as a control character.
#include "tarn/platform/file_errors.h"

#include <cstdio>

#include "tarn/platform/console.h"
#include "tarn/platform/program_end.h"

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
CleanupPlan cleanup_plan;
StepOutcome step_outcomes[kMostCleanupSteps] = {};
int current_step = 0;  // the plan's step being run; StepCount: past the last
bool cleaning_up = false;
bool error_shown = false;
std::string first_error_line;
std::string cleanup_step;
std::string cleanup_failures;          // "; <step> failed too: <error>" for each failed step
std::string cleanup_outcome;           // what the cleanup left undone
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

// The plan's steps from `first` on, then its account of them, which ends
// the line.
void RunPlanFrom(int first, std::string& line) {
  const CleanupPlan& plan = cleanup_plan;
  for (current_step = first; current_step < plan.StepCount; ++current_step) {
    const CleanupStep& step = plan.Steps[current_step];
    cleanup_step = step.Name;
    if (step.Precondition != nullptr && !step.Precondition(plan.Context, step_outcomes)) {
      step_outcomes[current_step] = StepOutcome::kPassedOver;
      continue;
    }
    step.Run(plan.Context);
    step_outcomes[current_step] = StepOutcome::kDone;
  }
  if (plan.Account != nullptr) line += plan.Account(plan.Context, step_outcomes);
}

bool HasPlan() {
  return cleanup_plan.StepCount > 0 || cleanup_plan.Begin != nullptr;
}

}  // namespace

void SetFileErrorCleanup(const CleanupPlan& plan) {
  error_cleanup = nullptr;
  cleanup_plan = plan;
  if (cleanup_plan.StepCount > kMostCleanupSteps) cleanup_plan.StepCount = kMostCleanupSteps;
}

void SetFileErrorCleanup(FileErrorCleanup cleanup) {
  error_cleanup = cleanup;
  cleanup_plan = CleanupPlan{};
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
    // A plan goes on with its next step; the frames of the failed one are
    // never returned to. A failure in Begin or in the account ends the run.
    if (HasPlan() && current_step >= 0 && current_step < cleanup_plan.StepCount) {
      step_outcomes[current_step] = StepOutcome::kFailed;
      RunPlanFrom(current_step + 1, line);
    }
  } else {
    line = ProgramName() + ": " + ErrorText(error, name);
    if (error_cleanup != nullptr) {
      cleaning_up = true;
      first_error_line = line;
      cleanup_step = "undoing the change";
      cleanup_outcome.clear();
      error_cleanup();
      line += cleanup_outcome;
    } else if (HasPlan()) {
      cleaning_up = true;
      first_error_line = line;
      cleanup_step = "undoing the change";
      current_step = -1;
      if (cleanup_plan.Begin != nullptr) cleanup_plan.Begin(cleanup_plan.Context);
      RunPlanFrom(0, line);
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
