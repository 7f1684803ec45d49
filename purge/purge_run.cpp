#include "purge/purge_run.h"

#include <cstdio>
#include <string>

#include "bbsdata/startup.h"
#include "general/calendar.h"
#include "general/configured_file.h"
#include "general/screen.h"
#include "general/text.h"
#include "general/traced_file.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/dos_files.h"
#include "platform/program_end.h"
#include "platform/run_as_owner.h"
#include "platform/run_lock.h"
#include "purge/backup.h"
#include "purge/keep_list.h"
#include "purge/list_line.h"
#include "purge/purge_decision.h"
#include "purge/purge_state.h"
#include "purge/remove_user.h"
#include "purge/restore_run.h"
#include "purge/sysop_answer.h"
#include "purge/usage.h"
#include "purge/user_file.h"
#include "purge/user_read_ahead.h"
#include "records/shared_data.h"

namespace tarn {

PurgeState Purge;

namespace {

UserReadAhead UserFileReadAhead;

constexpr int kHeaderRow = 11;
constexpr int kListTop = 13;
constexpr int kListBottom = 24;

void SetProgramIdentity() {
  Shared.ProgramTitle = "TARN User Purger";
  Shared.ProgramShortName = "TPURG";
  Shared.ProgramVersion = "5.60.00";
  Shared.ReleaseDate = "7th January 1993";
}

// A command line that names nothing the program knows gets the usage text
// after its fatal line, and leaves no trace log: it never got that far.
void RefuseACommandLineThatNamesNothing() {
  if (!TailNamesNothing(Shared.OriginalCommandTail)) return;
  ShowBanner(0);
  platform::ConsoleWriteLine(kNetworkIdMissingLine);
  platform::RestoreConsole();
  std::fputs(("\n" + UsageText()).c_str(), stdout);
  platform::EndProgram(platform::kExitFatal);
}

std::string MainDirectoryFile(const std::string& file) {
  return ConfiguredFileName(paths_record::kMainDirectory, file);
}

void WriteColumnHeaders() {
  const std::string first = std::string(40, ' ') + "                Days From";
  const std::string handle = "Handle" + std::string(34, ' ');
  platform::MoveCursor(kHeaderRow, 1);
  platform::ConsoleWriteLine(first);
  platform::ConsoleWriteLine(handle + "    Security    Last Call    Delete?");
  if (Purge.Settings.ListOnly) return;
  platform::WriteLine(kReportFileNumber, first);
  platform::WriteLine(kReportFileNumber, handle + "    Security    Last Call");
}

// Ctrl-C, SIGTERM and SIGHUP take effect here, between two users. The
// message goes below the last list line (ending a prompt's open line first),
// where the shell's prompt then follows; the screen's end puts the terminal
// right. A continue after Ctrl-Z draws the screen again here.
void StopIfInterrupted() {
  platform::RedrawIfContinued();
  if (!platform::InterruptRequested()) return;
  platform::CloseFile(kUserFileNumber);
  platform::CloseFile(kReportFileNumber);
  if (platform::CursorColumn() > 1) platform::ConsoleEndLine();
  platform::ConsoleWriteLine("*** Interrupted - run stopped after removing " +
                             std::to_string(Purge.UsersRemoved) + " user(s) ***");
  platform::EndProgram(platform::kExitFatal);
}

void VisitUser() {
  ReadUserRecord(UserFileReadAhead, kUserFileNumber, Purge.RecordNumber, Shared.UserRecord.data());
  const UserRecordBuffer& user = Shared.UserRecord;
  const int16_t security = GetField(user, user_record::kSecurityLevel);
  if (security <= 0) return;
  ++Purge.UsersVisited;

  std::string today_form = "MM-DD-YYYY";
  Purge.Today = DayNumber(platform::DateText(), today_form);
  std::string last_call_form = "YYMMDD";
  Purge.LastCall = DayNumber(GetField(user, user_record::kLastCall), last_call_form);
  Purge.DaysSinceCall = DaysSinceCall(Purge.Today, Purge.LastCall);
  if (!UserQualifies(Purge.Settings, security, Purge.DaysSinceCall)) return;
  const std::string handle = GetField(user, user_record::kHandle);
  if (IsKeptHandle(Purge.Keep, handle)) {
    ++Purge.UsersOnKeepList;
    return;
  }

  ++Purge.UsersListed;
  Purge.ListedRecord = user;
  if (Purge.Settings.Mode == PurgeMode::kBatch) {
    if (Purge.Settings.ListOnly) {
      platform::ConsoleWriteLine(ListLine(BatchListMask(), handle, security, Purge.DaysSinceCall));
    } else {
      // The line is shown when the user's group is removed, with its outcome.
      RemoveUser(false);
      if (RemovalGroupIsFull()) RemoveGroup();
    }
    return;
  }
  platform::ConsoleWrite(ListLine(InteractiveListMask(), handle, security, Purge.DaysSinceCall));
  Purge.Answer = WaitForAnswer(StopIfInterrupted);
  platform::ConsoleWrite(Purge.Answer);
  if (Purge.Answer == "Y") {
    // The sysop waits for the outcome: a group of one.
    RemoveUser(true);
    RemoveGroup();
  } else {
    platform::ConsoleEndLine();
  }
}

void ShowSummary() {
  std::string line = "Users visited: " + std::to_string(Purge.UsersVisited) +
                     ", listed: " + std::to_string(Purge.UsersListed);
  if (!Purge.Settings.KeepFiles.empty()) {
    line += ", kept by /KEEP: " + std::to_string(Purge.UsersOnKeepList);
  }
  if (Purge.Settings.ListOnly) {
    line += " (preview: nothing removed)";
  } else {
    line += ", removed: " + std::to_string(Purge.UsersRemoved);
    if (Purge.UsersKept > 0) line += ", kept as changed: " + std::to_string(Purge.UsersKept);
    line += "; mail records flagged: " + std::to_string(Purge.MailFlagged);
  }
  platform::ConsoleWriteLine("");
  platform::ConsoleWriteLine(line);
}

}  // namespace

int PurgeMain(int argc, char** argv) {
  if (AnswerInformationRequest(argc, argv)) return platform::kExitNormal;
  platform::SetProgramName("tpurg");
  platform::InitConsole();
  // Before any file is opened: a run from root's crontab works with the
  // rights of the BBS's owner, so files it creates are the BBS's, and a link
  // planted in the BBS's directories leads nowhere root could write.
  platform::RunAsOwnerOfCurrentDirectory();
  platform::InstallInterruptHandlers();
  SetCommandTail(argc, argv);
  Shared.CommandTail = TailWithoutDriveSwitches(Shared.CommandTail);

  SetProgramIdentity();
  RefuseACommandLineThatNamesNothing();
  // Before anything else is opened: a second run at the same time would
  // take the first one's removals for the BBS's changes and undo them.
  platform::TakeRunLock(platform::kRunLockName);
  TraceLog(Shared.TraceLogName, TraceLogAction::kOpen);
  ShowBanner(0);
  LoadStartupConfiguration();

  // A preview writes no report, so the last run's report stays as it was.
  const SettingsReading reading =
      ReadPurgeSettings(TailWithoutDriveSwitches(Shared.OriginalCommandTail));
  Purge.Settings = reading.Settings;
  // A backup pair a killed run left half changed over is made whole before
  // anything changes; a preview only says so, at its end.
  const std::string pair_note = MendBackupPair(Purge.Settings.ListOnly);
  if (Purge.Settings.Restore && reading.Error.empty()) RestoreRun(pair_note);
  // A keep file that cannot be read ends the run before the report is emptied.
  if (reading.Error.empty()) Purge.Keep = LoadKeepList(Purge.Settings.KeepFiles);
  if (!Purge.Settings.ListOnly) {
    TracedOpen(MainDirectoryFile("tpurg.txt"), "OUTPUT", "", kReportFileNumber, 0);
  }
  ShowBanner(Purge.Settings.ListOnly ? 0 : kReportFileNumber);
  if (!reading.Error.empty()) platform::EndWithFatalMessage(reading.Error);

  ShowStatusLine("Purging Users");
  TracedOpen(UserFileName(), "RANDOM", Purge.Settings.ListOnly ? "READ" : "", kUserFileNumber,
             user_record::kLength);
  // The report names the users: it is never more readable than their file.
  if (!Purge.Settings.ListOnly) {
    platform::NarrowPermissions(kReportFileNumber, platform::FilePermissions(kUserFileNumber));
  }
  WriteColumnHeaders();
  platform::SetTextWindow(kListTop, kListBottom);

  Purge.RecordCount =
      RoundedRecordCount(platform::FileLength(kUserFileNumber), user_record::kLength);
  for (Purge.RecordNumber = 1; Purge.RecordNumber <= Purge.RecordCount; ++Purge.RecordNumber) {
    // The users listed before the stop are removed, as their lines promise.
    if (platform::InterruptRequested()) RemoveGroup();
    StopIfInterrupted();
    VisitUser();
  }

  if (!Purge.Settings.ListOnly) FinishRemovals();
  ShowSummary();
  if (!pair_note.empty()) platform::ConsoleWriteLine(pair_note);
  platform::CloseFile(kUserFileNumber);
  platform::CloseFile(kReportFileNumber);
  ResetTextWindow();
  TraceLog(Shared.TraceLogName, TraceLogAction::kClose);
  platform::EndProgram(platform::kExitNormal);
}

}  // namespace tarn
