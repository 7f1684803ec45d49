#include "tarn/purge/purge_run.h"

#include <cstdio>
#include <string>

#include "tarn/bbsdata/startup.h"
#include "tarn/general/calendar.h"
#include "tarn/general/configured_file.h"
#include "tarn/general/screen.h"
#include "tarn/general/text.h"
#include "tarn/general/traced_file.h"
#include "tarn/platform/clock.h"
#include "tarn/platform/console.h"
#include "tarn/platform/directory_index.h"
#include "tarn/platform/dos_files.h"
#include "tarn/platform/program_end.h"
#include "tarn/platform/run_as_owner.h"
#include "tarn/platform/run_lock.h"
#include "tarn/purge/backup.h"
#include "tarn/purge/file_numbers.h"
#include "tarn/purge/half_freed_slots.h"
#include "tarn/purge/keep_list.h"
#include "tarn/purge/list_line.h"
#include "tarn/purge/purge_decision.h"
#include "tarn/purge/remove_user.h"
#include "tarn/purge/restore_run.h"
#include "tarn/purge/run_end.h"
#include "tarn/purge/sysop_answer.h"
#include "tarn/purge/usage.h"
#include "tarn/purge/user_file.h"
#include "tarn/purge/user_read_ahead.h"
#include "tarn/records/shared_data.h"

namespace tarn {

namespace {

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
  if (!TailNamesNothing(Shared.CommandTail)) return;
  ShowBanner(0);
  platform::ConsoleWriteLine(kNetworkIdMissingLine);
  platform::RestoreConsole();
  std::fputs(("\n" + UsageText()).c_str(), stdout);
  platform::EndProgram(platform::kExitFatal);
}

std::string MainDirectoryFile(const std::string& file) {
  return ConfiguredFileName(paths_record::kMainDirectory, file);
}

void WriteColumnHeaders(const PurgeSettings& settings) {
  const std::string first = std::string(40, ' ') + "                Days From";
  const std::string handle = "Handle" + std::string(34, ' ');
  platform::MoveCursor(kHeaderRow, 1);
  platform::ConsoleWriteLine(first);
  platform::ConsoleWriteLine(handle + "    Security    Last Call    Delete?");
  if (settings.ListOnly) return;
  platform::WriteLine(kReportFileNumber, first);
  platform::WriteLine(kReportFileNumber, handle + "    Security    Last Call");
}

void VisitUser(PurgeRun& run) {
  ReadUserRecord(run.UserFileReadAhead, kPurgeUserFileNumber, run.RecordNumber,
                 Shared.UserRecord.data());
  const UserRecordBuffer& user = Shared.UserRecord;
  const int16_t security = GetField(user, user_record::kSecurityLevel);
  if (security <= 0) return;
  ++run.UsersVisited;

  // The date is read for every active record; its day number is worked out
  // again when it is another day.
  const std::string& today = platform::DateText();
  if (today != run.TodayDate) {
    run.TodayDate = today;
    run.Today = DayNumber(today, DateForm::kMmDdYyyy);
  }
  run.LastCall = DayNumber(GetField(user, user_record::kLastCall), DateForm::kYymmdd);
  run.DaysSinceCall = DaysSinceCall(run.Today, run.LastCall);
  if (!UserQualifies(run.Settings, security, run.DaysSinceCall)) return;
  const std::string handle = GetField(user, user_record::kHandle);
  if (!run.Keep.empty() && IsKeptHandle(run.Keep, handle)) {
    ++run.UsersOnKeepList;
    return;
  }

  ++run.UsersListed;
  run.ListedRecord = user;
  if (run.Settings.Mode == PurgeMode::kBatch) {
    if (run.Settings.ListOnly) {
      platform::ConsoleWriteLine(ListLine(BatchListMask(), handle, security, run.DaysSinceCall));
    } else {
      // The line is shown when the user's group is removed, with its outcome.
      RemoveUser();
      if (RemovalGroupIsFull(run)) RemoveGroup(run);
    }
    return;
  }
  platform::ConsoleWrite(ListLine(InteractiveListMask(), handle, security, run.DaysSinceCall));
  run.Answer = WaitForAnswer("removing", run.UsersRemoved);
  platform::ConsoleWrite(run.Answer);
  if (run.Answer == "Y") {
    // The sysop waits for the outcome: a group of one.
    RemoveUser();
    RemoveGroup(run);
  } else {
    platform::ConsoleEndLine();
  }
}

void ShowSummary(const PurgeRun& run) {
  std::string line = "Users visited: " + std::to_string(run.UsersVisited) +
                     ", listed: " + std::to_string(run.UsersListed);
  if (!run.Settings.KeepFiles.empty()) {
    line += ", kept by /KEEP: " + std::to_string(run.UsersOnKeepList);
  }
  if (run.Settings.ListOnly) {
    line += " (preview: nothing removed)";
  } else {
    line += ", removed: " + std::to_string(run.UsersRemoved);
    if (run.UsersKept > 0) line += ", kept as changed: " + std::to_string(run.UsersKept);
    line += "; mail records flagged: " + std::to_string(run.MailFlagged);
  }
  platform::ConsoleWriteLine("");
  platform::ConsoleWriteLine(line);
}

// A second main directory may name this run's data or mail directory: its
// run, started beside this one, would take this one's removals for the BBS's
// changes just as a second run here would. So the directories that hold the
// files a run writes are locked too, before anything is written in them.
void LockDataAndMailDirectories() {
  platform::TakeDirectoryLock(DataFile("userfile.dat"),
                              ConfiguredDirectory(paths_record::kDataDirectory));
  platform::TakeDirectoryLock(ConfiguredFileName(paths_record::kMailDirectory, "email.dat"),
                              ConfiguredDirectory(paths_record::kMailDirectory));
}

// From the command line to the loaded configuration, the run lock, the
// trace log and the locks of the data and mail directories taken on the way.
void StartRun(int argc, char** argv) {
  platform::SetProgramName("tpurg");
  // The purge prints nothing through stdio: its screen may go in blocks.
  platform::SetConsoleOutputMode(platform::ConsoleOutputMode::kBlocks);
  platform::InitConsole();
  // Before any file is opened: a run from root's crontab works with the
  // rights of the BBS's owner, so files it creates are the BBS's, and a link
  // planted in the BBS's directories leads nowhere root could write.
  platform::RunAsOwnerOfCurrentDirectory();
  platform::InstallInterruptHandlers();
  SetCommandTail(argc, argv);

  SetProgramIdentity();
  RefuseACommandLineThatNamesNothing();
  // Before anything else is opened: a second run at the same time would
  // take the first one's removals for the BBS's changes and undo them.
  platform::TakeRunLock(platform::kRunLockName);
  TraceLog(Shared.TraceLogName, TraceLogAction::kOpen);
  ShowBanner(0);
  LoadStartupConfiguration(LockDataAndMailDirectories);
}

// The report (not for a preview, so the last run's report stays as it was)
// and the user file, with the screen's list under its headers.
void OpenReportAndUserFile(const PurgeSettings& settings, const std::string& settings_error) {
  if (!settings.ListOnly) {
    TracedOpen(MainDirectoryFile("tpurg.txt"), platform::FileMode::kOutput, TracedAccess::kAny,
               kReportFileNumber, 0);
  }
  ShowBanner(settings.ListOnly ? 0 : kReportFileNumber);
  if (!settings_error.empty()) platform::EndWithFatalMessage(settings_error);

  ShowStatusLine("Purging Users");
  TracedOpen(UserFileName(), platform::FileMode::kRandom,
             settings.ListOnly ? TracedAccess::kRead : TracedAccess::kAny, kPurgeUserFileNumber,
             user_record::kLength);
  // The report names the users: it is never more readable than their file.
  if (!settings.ListOnly) {
    platform::NarrowPermissions(kReportFileNumber, platform::FilePermissions(kPurgeUserFileNumber));
  }
  WriteColumnHeaders(settings);
  platform::SetTextWindow(kListTop, kListBottom);
}

// The users whose removal the mend finished head the list: on the screen
// one line each, in the report their list lines.
void ShowMendedUsers(const MendOutcome& mended) {
  for (size_t i = 0; i < mended.Users.size(); ++i) {
    platform::ConsoleWriteLine(MendedUserLine(mended.Users[i]));
    platform::WriteLine(kReportFileNumber, mended.ListLines[i]);
  }
}

void PassOverUserFile(PurgeRun& run) {
  // From here on the run looks up few names (email.dat once or twice a
  // group, the backup's, the trace log's at the end): the directories'
  // times answer for those, and the host lets go of its watches while the
  // pass runs instead of at the program's end.
  platform::StopWatchingDirectories();

  run.RecordCount =
      RoundedRecordCount(platform::FileLength(kPurgeUserFileNumber), user_record::kLength);
  for (run.RecordNumber = 1; run.RecordNumber <= run.RecordCount; ++run.RecordNumber) {
    // The users listed before the stop are removed, as their lines promise.
    if (platform::InterruptRequested()) RemoveGroup(run);
    StopRunIfInterrupted("removing", run.UsersRemoved);
    VisitUser(run);
  }
  if (!run.Settings.ListOnly) FinishRemovals(run);
}

}  // namespace

int PurgeMain(int argc, char** argv) {
  PurgeRun run;
  return RunPurge(argc, argv, run);
}

int RunPurge(int argc, char** argv, PurgeRun& run) {
  if (AnswerInformationRequest(argc, argv)) return platform::kExitNormal;
  // RemoveUser, which takes no arguments, finds the run here.
  Shared.Purge = &run;
  StartRun(argc, argv);

  const SettingsReading reading = ReadPurgeSettings(Shared.CommandTail);
  run.Settings = reading.Settings;
  // A backup pair a killed run left half changed over is made whole before
  // anything changes; a preview only says so, at its end.
  const std::string pair_note = MendBackupPair(run.Backup, run.Settings.ListOnly);
  // Then a slot whose freeing a kill or power cut cut between two pages is
  // freed whole (a restore puts such a slot back itself, and a command line
  // in error changes nothing); a preview only says so, at its end.
  // A purge replaces or retires the removal journal: a restore it shows
  // stopped part-way is finished by that restore's rerun first.
  const MendOutcome mended = run.Settings.Restore || !reading.Error.empty()
                                 ? MendOutcome{}
                                 : MendHalfFreedSlots(run, run.Settings.ListOnly);
  if (!mended.Refusal.empty()) platform::EndWithFatalMessage(mended.Refusal);
  if (run.Settings.Restore && reading.Error.empty())
    RestoreRun(run.Settings, run.RestoreGroupSize, pair_note);
  // A keep file that cannot be read ends the run before the report is emptied.
  if (reading.Error.empty()) run.Keep = LoadKeepList(run.Settings.KeepFiles);
  OpenReportAndUserFile(run.Settings, reading.Error);
  ShowMendedUsers(mended);
  PassOverUserFile(run);

  ShowSummary(run);
  if (!pair_note.empty()) platform::ConsoleWriteLine(pair_note);
  if (!mended.Note.empty()) {
    size_t at = 0;
    for (size_t end; (end = mended.Note.find('\n', at)) != std::string::npos; at = end + 1) {
      platform::ConsoleWriteLine(mended.Note.substr(at, end - at));
    }
    platform::ConsoleWriteLine(mended.Note.substr(at));
  }
  EndRunNormally();
}

}  // namespace tarn
