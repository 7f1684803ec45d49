#include "tarn/purge/run_end.h"

#include "tarn/general/screen.h"
#include "tarn/general/traced_file.h"
#include "tarn/platform/console.h"
#include "tarn/platform/dos_files.h"
#include "tarn/platform/program_end.h"
#include "tarn/purge/file_numbers.h"
#include "tarn/purge/removal_journal.h"
#include "tarn/records/shared_data.h"

namespace tarn {

void StopRunIfInterrupted(const std::string& doing, int64_t users_done) {
  platform::RedrawIfContinued();
  if (!platform::InterruptRequested()) return;
  platform::CloseFile(kPurgeUserFileNumber);
  platform::CloseFile(kReportFileNumber);
  // The message goes below the last list line, ending a prompt's open line
  // first, where the shell's prompt then follows; the screen's end puts the
  // terminal right.
  if (platform::CursorColumn() > 1) platform::ConsoleEndLine();
  platform::ConsoleWriteLine("*** Interrupted - run stopped after " + doing + " " +
                             std::to_string(users_done) + " user(s) ***");
  platform::EndProgram(platform::kExitFatal);
}

void EndRunNormally() {
  // Closing a file that is not open does nothing: a purge closed the mail
  // file after each group already.
  platform::CloseFile(kMailFileNumber);
  platform::CloseFile(kJournalFileNumber);
  platform::CloseFile(kPurgeUserFileNumber);
  platform::CloseFile(kReportFileNumber);
  ResetTextWindow();
  TraceLog(Shared.TraceLogName, TraceLogAction::kClose);
  platform::EndProgram(platform::kExitNormal);
}

}  // namespace tarn
