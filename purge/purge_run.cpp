#include "purge/purge_run.h"

#include <string>

#include "bbsdata/startup.h"
#include "general/calendar.h"
#include "general/screen.h"
#include "general/text.h"
#include "general/traced_file.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/dos_files.h"
#include "platform/keyboard.h"
#include "platform/program_end.h"
#include "purge/backup.h"
#include "purge/list_line.h"
#include "purge/purge_state.h"
#include "purge/remove_user.h"
#include "purge/usage.h"
#include "purge/user_file.h"
#include "purge/user_read_ahead.h"
#include "records/shared_data.h"

PurgeState Purge;

namespace {

UserReadAhead UserFileReadAhead;

constexpr int kHeaderRow = 11;
constexpr int kListTop = 13;
constexpr int kListBottom = 24;
// How long the interactive key poll sleeps between looks at the keyboard.
constexpr int kKeyPollMilliseconds = 10;

void SetProgramIdentity() {
  Shared.ProgramTitle = "TARN User Purger";
  Shared.ProgramShortName = "TPURG";
  Shared.ProgramVersion = "5.60.00";
  Shared.ReleaseDate = "7th January 1993";
}

bool TailHas(const std::string& word) {
  return FindNoCase(Shared.CommandTail, word) > 0;
}

double SwitchValue(const std::string& word) {
  return ReadNumber(TextBetween(Shared.CommandTail, word, " "));
}

// Purge.ListOnly is read before the report is opened, as a preview writes none.
void ReadSwitches() {
  Purge.BackUp = TailHas("/BACKUP");
  if (!TailHas("/BATCH") && !TailHas("/INTERACTIVE") && !Purge.ListOnly) {
    platform::EndWithFatalMessage("*** Fatal Error - Requires /BATCH or /INTERACTIVE switch ***");
  }
  Purge.Mode = TailHas("/BATCH") || Purge.ListOnly ? "BATCH" : "INTERACTIVE";
  if (!TailHas("/NOTCALLED=") || !TailHas("/MAXSECURITY=")) {
    platform::EndWithFatalMessage("*** Fatal Error - Requires /NOTCALLED=# and /MAXSECURITY=# ***");
  }
  const double max_security = SwitchValue("/MAXSECURITY=");
  if (!FitsInt16(max_security)) {
    platform::EndWithFatalMessage(
        "*** Fatal Error - /MAXSECURITY= must lie between -32768 and 32767 ***");
  }
  Purge.MaxSecurity = RoundToInt16(max_security);
  const double not_called = SwitchValue("/NOTCALLED=");
  if (!FitsInt32(not_called)) {
    platform::EndWithFatalMessage(
        "*** Fatal Error - /NOTCALLED= must lie between -2147483648 and 2147483647 ***");
  }
  Purge.NotCalledDays = RoundToInt32(not_called);
}

std::string MainDirectoryFile(const std::string& file) {
  return StripTrailingBackslash(GetField(Shared.PathsRecord, paths_record::kMainDirectory)) + "\\" +
         file;
}

void WriteColumnHeaders() {
  const std::string first = std::string(40, ' ') + "                Days From";
  const std::string handle = "Handle" + std::string(34, ' ');
  platform::MoveCursor(kHeaderRow, 1);
  platform::ConsoleWriteLine(first);
  platform::ConsoleWriteLine(handle + "    Security    Last Call    Delete?");
  if (Purge.ListOnly) return;
  platform::WriteLine(kReportFileNumber, first);
  platform::WriteLine(kReportFileNumber, handle + "    Security    Last Call");
}

// Ctrl-C, SIGTERM and SIGHUP take effect here, between two users.
void StopIfInterrupted() {
  if (!platform::InterruptRequested()) return;
  platform::CloseFile(kUserFileNumber);
  platform::CloseFile(kReportFileNumber);
  ResetTextWindow();
  platform::ConsoleWriteLine("*** Interrupted - run stopped after removing " +
                             std::to_string(Purge.UsersRemoved) + " user(s) ***");
  platform::EndProgram(platform::kExitFatal);
}

// Waits for Y or N. Other keys, extended keys among them, are dropped
// unseen. When the keys come from a pipe or file and run out, every prompt
// left is answered N.
std::string WaitForAnswer() {
  platform::FlushConsole();
  std::string answer;
  while (answer != "Y" && answer != "N") {
    StopIfInterrupted();
    const platform::KeyPoll poll = platform::PollKey();
    if (poll.status == platform::KeyStatus::kEnd) {
      answer = "N";
    } else if (poll.status == platform::KeyStatus::kKey) {
      answer = UpperCase(poll.key);
    } else {
      platform::SleepMilliseconds(kKeyPollMilliseconds);
    }
  }
  return answer;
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
  Purge.DaysSinceCall = static_cast<int32_t>(static_cast<uint32_t>(Purge.Today) -
                                             static_cast<uint32_t>(Purge.LastCall));
  if (!(security <= Purge.MaxSecurity && Purge.DaysSinceCall >= Purge.NotCalledDays)) return;

  ++Purge.UsersListed;
  Purge.ListedRecord = user;
  const std::string handle = GetField(user, user_record::kHandle);
  if (Purge.Mode == "BATCH") {
    if (Purge.ListOnly) {
      platform::ConsoleWriteLine(ListLine(BatchListMask(), handle, security, Purge.DaysSinceCall));
    } else {
      // The line is shown when the user's group is removed, with its outcome.
      RemoveUser(false);
      if (RemovalGroupIsFull()) RemoveGroup();
    }
    return;
  }
  platform::ConsoleWrite(ListLine(InteractiveListMask(), handle, security, Purge.DaysSinceCall));
  Purge.Answer = WaitForAnswer();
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
  if (Purge.ListOnly) {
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
  platform::InstallInterruptHandlers();
  SetCommandTail(argc, argv);
  Shared.CommandTail = TailWithoutDriveSwitches(Shared.CommandTail);

  SetProgramIdentity();
  TraceLog(Shared.TraceLogName, "OPEN");
  ShowBanner(0);
  LoadStartupConfiguration();

  // A preview writes no report, so the last run's report stays as it was.
  Purge.ListOnly = TailHas("/LIST");
  if (!Purge.ListOnly) {
    TracedOpen(MainDirectoryFile("tpurg.txt"), "OUTPUT", "", kReportFileNumber, 0);
  }
  ShowBanner(Purge.ListOnly ? 0 : kReportFileNumber);
  ReadSwitches();

  ShowStatusLine("Purging Users");
  TracedOpen(UserFileName(), "RANDOM", Purge.ListOnly ? "READ" : "", kUserFileNumber,
             user_record::kLength);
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

  if (!Purge.ListOnly) FinishRemovals();
  ShowSummary();
  platform::CloseFile(kUserFileNumber);
  platform::CloseFile(kReportFileNumber);
  ResetTextWindow();
  TraceLog(Shared.TraceLogName, "CLOSE");
  platform::EndProgram(platform::kExitNormal);
}
