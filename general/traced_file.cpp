// The traced open and the trace log.
//
// The five lines of an open are written (and, being whole lines, reach the
// disk) before the open itself, so when the open ends the run the log's last
// record names it. Names go into the log as the program gave them: the sysop
// reads them against syspaths.cfg, not against the host's directories.
#include "tarn/general/traced_file.h"

#include <array>
#include <optional>
#include <utility>

#include "tarn/general/screen.h"
#include "tarn/general/text.h"
#include "tarn/platform/clock.h"
#include "tarn/platform/dos_files.h"
#include "tarn/platform/dos_names.h"
#include "tarn/platform/file_number.h"
#include "tarn/platform/program_end.h"
#include "tarn/records/shared_data.h"

namespace tarn {

namespace {

// A leftover log that is never emptied would otherwise keep "OPEN" polling
// for ever; after this long the run gives up with a fatal message.
constexpr int kFreeNamePollMilliseconds = 50;
int free_name_wait_milliseconds = 30 * 1000;

using platform::FileAccess;
using platform::FileMode;

// Text modes have an access of their own; the word counts for byte and
// record access only.
FileAccess AccessOfOpen(FileMode mode, TracedAccess access) {
  switch (mode) {
    case FileMode::kInput:
      return FileAccess::kRead;
    case FileMode::kOutput:
      return FileAccess::kWrite;
    case FileMode::kAppend:
      return FileAccess::kReadWrite;
    case FileMode::kBinary:
    case FileMode::kRandom:
      break;
  }
  return access == TracedAccess::kRead    ? FileAccess::kRead
         : access == TracedAccess::kWrite ? FileAccess::kWrite
                                          : FileAccess::kReadWrite;
}

// Only a record file has use for the length.
void OpenByDecisionTable(const std::string& name, FileMode mode, TracedAccess access,
                         int16_t number, int32_t length, platform::LinkRule links) {
  platform::OpenFile(name, mode, AccessOfOpen(mode, access), number,
                     mode == FileMode::kRandom ? length : 0, links);
}

// One write for the whole record: a run that opens email.dat once per
// removed user would otherwise spend five system calls on each entry.
void WriteTraceRecord(const std::string& name, const std::string& mode, const std::string& access,
                      int16_t number, int32_t length) {
  platform::WriteText(kTraceLogFileNumber, "File=" + name + "\r\n    Mode=" + mode +
                                               "\r\n    Access=" + access +
                                               "\r\n    Number=" + IntToText(number) +
                                               "\r\n    Length=" + LongToText(length) + "\r\n");
}

constexpr std::array<std::pair<FileMode, const char*>, 5> kModeWords = {{
    {FileMode::kInput, "INPUT"},
    {FileMode::kOutput, "OUTPUT"},
    {FileMode::kAppend, "APPEND"},
    {FileMode::kBinary, "BINARY"},
    {FileMode::kRandom, "RANDOM"},
}};

const char* ModeWord(FileMode mode) {
  for (const auto& [m, word] : kModeWords) {
    if (m == mode) return word;
  }
  return "";
}

// The mode a word stands for, compared exactly; none for any other word.
std::optional<FileMode> ModeOfWord(const std::string& word) {
  for (const auto& [m, w] : kModeWords) {
    if (word == w) return m;
  }
  return std::nullopt;
}

const char* AccessWord(TracedAccess access) {
  return access == TracedAccess::kRead ? "READ" : access == TracedAccess::kWrite ? "WRITE" : "";
}

TracedAccess AccessOfWord(const std::string& word) {
  return word == "READ"    ? TracedAccess::kRead
         : word == "WRITE" ? TracedAccess::kWrite
                           : TracedAccess::kAny;
}

std::string LastDigits(const std::string& digits, int count) {
  if (count <= 0) return "";
  if (static_cast<int>(digits.size()) <= count) return digits;
  return digits.substr(digits.size() - static_cast<size_t>(count));
}

std::string TraceLogNameNow() {
  const std::string seconds = LongToText(RoundToInt32(platform::SecondsSinceMidnight()));
  const int digits = 8 - static_cast<int>(Shared.ProgramShortName.size());
  return Shared.ProgramShortName + LastDigits(seconds, digits) + ".LOG";
}

// "tpurg000.log-tpurg999.log": every name the clock can give. The log is
// created under its name in lower case, as every new file is, so messages
// name it as the sysop finds it on disk.
std::string TraceLogNameRange() {
  const std::string s = LowerCase(Shared.ProgramShortName);
  const int digits = 8 - static_cast<int>(s.size());
  if (digits <= 0) return s + ".log";
  return s + std::string(static_cast<size_t>(digits), '0') + ".log-" + s +
         std::string(static_cast<size_t>(digits), '9') + ".log";
}

// The log's name on disk: an empty leftover of another letter case is
// reused under its own name, and a new log has the lower-case name.
std::string trace_log_disk_name;

std::string NameOnDisk(const std::string& name) {
  const platform::ResolvedName resolved = platform::ResolveDosName(name);
  const size_t slash = resolved.HostPath.rfind('/');
  if (resolved.Status != platform::NameStatus::kFound || slash == std::string::npos) {
    return LowerCase(name);
  }
  return resolved.HostPath.substr(slash + 1);
}

// Messages name the log as the sysop finds it: its bare name says nothing of
// the directory, which is wherever the program was started.
void NameTheLogWithItsDirectory(const std::string& name) {
  std::string directory = platform::HostCurrentDirectory();
  if (directory.back() != '/') directory += '/';
  platform::ShowFileNameAs(name, directory + NameOnDisk(name));
}

void OpenForProbe(const std::string& name) {
  NameTheLogWithItsDirectory(name);
  platform::OpenFile(name, platform::FileMode::kBinary, platform::FileAccess::kRead,
                     kTraceLogFileNumber, 0);
}

// True when `name` is free for the log: no file of that name, or an empty
// one. A symbolic link counts as taken, whatever it leads to, so the log is
// never written where a link points; so do a directory, a FIFO, a socket and
// a device, which no log can be. A free name is left open as file 9.
bool ProbeName(const std::string& name) {
  if (!platform::IsPlainFileOrMissing(name)) return false;
  OpenForProbe(name);
  if (platform::FileLength(kTraceLogFileNumber) == 0) return true;
  platform::CloseFile(kTraceLogFileNumber);
  return false;
}

void OpenTraceLog(std::string& name) {
  name = TraceLogNameNow();
  int waited = 0;
  while (!ProbeName(name)) {
    // In use by another run (or left by one that stopped): wait for the
    // clock to give another name.
    if (waited >= free_name_wait_milliseconds) {
      platform::EndWithFatalMessage("*** Fatal Error - No free trace log name (" +
                                    TraceLogNameRange() + " all in use) ***");
    }
    platform::SleepMilliseconds(kFreeNamePollMilliseconds);
    waited += kFreeNamePollMilliseconds;
    name = TraceLogNameNow();
  }
  platform::CloseFile(kTraceLogFileNumber);
  platform::OpenFile(name, platform::FileMode::kOutput, platform::FileAccess::kWrite,
                     kTraceLogFileNumber, 0);
  trace_log_disk_name = NameOnDisk(name);
}

void CloseTraceLog(const std::string& name) {
  platform::CloseFile(kTraceLogFileNumber);
  // The delete names the log in the main directory, as it is given.
  platform::ShowFileNameAs("", "");
  std::string main = GetField(Shared.PathsRecord, paths_record::kMainDirectory);
  ChangeDirectory(main);
  SetField(Shared.PathsRecord, paths_record::kMainDirectory, main);
  // The same file either way; a log that is not there is named as on disk.
  const bool same_log = UpperCase(trace_log_disk_name) == UpperCase(name);
  platform::DeleteFile(same_log ? trace_log_disk_name : name);
}

}  // namespace

void SetTraceLogWaitForTesting(int milliseconds) {
  free_name_wait_milliseconds = milliseconds;
}

void TracedOpen(const std::string& name, FileMode mode, TracedAccess access, int16_t number,
                int32_t length, platform::LinkRule links) {
  WriteTraceRecord(name, ModeWord(mode), AccessWord(access), number, length);
  OpenByDecisionTable(name, mode, access, number, length, links);
}

void TracedOpen(const std::string& name, const std::string& mode, const std::string& access,
                int16_t number, int32_t length) {
  TracedOpen(name, mode, access, number, length, platform::LinkRule::kFollowToExisting);
}

void TracedOpen(const std::string& name, const std::string& mode, const std::string& access,
                int16_t number, int32_t length, platform::LinkRule links) {
  const std::optional<FileMode> typed_mode = ModeOfWord(mode);
  const TracedAccess typed_access = AccessOfWord(access);
  if (typed_mode && access == AccessWord(typed_access)) {
    TracedOpen(name, *typed_mode, typed_access, number, length, links);
    return;
  }
  // Words the typed form would trace otherwise: another access word for
  // read-write, or a mode that opens nothing (and is no error).
  WriteTraceRecord(name, mode, access, number, length);
  if (typed_mode) OpenByDecisionTable(name, *typed_mode, typed_access, number, length, links);
}

std::string FileExists(const std::string& name) {
  platform::ScopedFileNumber n(platform::LowestFreeFileNumber());
  TracedOpen(name, FileMode::kBinary, TracedAccess::kRead, n, 0);
  if (platform::FileLength(n) == 0) {
    n.Close();
    platform::DeleteFile(name);
    return "N";
  }
  return "Y";
}

void TraceLog(std::string& name, TraceLogAction action) {
  if (action == TraceLogAction::kOpen) {
    OpenTraceLog(name);
  } else {
    CloseTraceLog(name);
  }
}

void TraceLog(std::string& name, const std::string& action) {
  TraceLog(name, FindNoCase(action, "OPEN") > 0 ? TraceLogAction::kOpen : TraceLogAction::kClose);
}

}  // namespace tarn
