#include "tarn/bbsdata/startup.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "tarn/bbsdata/network_table.h"
#include "tarn/general/configured_file.h"
#include "tarn/general/text.h"
#include "tarn/general/traced_file.h"
#include "tarn/platform/dos_files.h"
#include "tarn/platform/dos_names.h"
#include "tarn/platform/file_number.h"
#include "tarn/platform/program_end.h"
#include "tarn/platform/safe_tree.h"
#include "tarn/records/shared_data.h"

namespace tarn {

namespace {

void ReadFirstRecord(const std::string& name, int length, uint8_t* buffer) {
  const platform::ScopedFileNumber file(1);
  TracedOpen(name, platform::FileMode::kRandom, TracedAccess::kRead, file, length);
  platform::GetRecord(file, 1, buffer);
}

// "/DRIVE=D:/srv/dos-d", in the tail's original letter case; may repeat.
void MapDrivesFromCommandTail() {
  for (const std::string& value : Shared.CommandTail.DriveValues) {
    if (value.size() < 3 || value[1] != ':' ||
        !std::isalpha(static_cast<unsigned char>(value[0]))) {
      platform::EndWithFatalMessage(
          "*** Fatal Error - /DRIVE= needs a drive letter, a colon and "
          "a directory, such as /DRIVE=D:/srv/dos-d ***");
    }
    const std::string root = value.substr(2);
    const platform::ResolvedName resolved = platform::ResolveDosName(root);
    if (resolved.Status != platform::NameStatus::kFound) {
      platform::RaiseFileError(platform::FileError::kPathNotFound, root);
    }
    platform::SetDriveRoot(value[0], resolved.HostPath);
  }
}

// The current directory is the BBS main directory, so the drive of a DOS
// `MainDirectory` such as C:\TARN is whatever is left of the current
// directory once TARN is taken off its end (compared without case).
void MapMainDirectoryDrive() {
  const std::string main =
      TrimRightBlanks(GetField(Shared.PathsRecord, paths_record::kMainDirectory));
  if (main.size() < 2 || main[1] != ':') return;
  const char drive = main[0];
  if (!platform::DriveRoot(drive).empty()) return;  // mapped by /DRIVE=

  std::vector<std::string> host = platform::SplitComponents(platform::HostCurrentDirectory());
  const std::vector<std::string> dos = platform::SplitComponents(main.substr(2));
  bool matches = dos.size() <= host.size();
  for (size_t i = 0; matches && i < dos.size(); ++i) {
    matches = UpperCase(host[host.size() - dos.size() + i]) == UpperCase(dos[i]);
  }
  if (!matches) return;  // the first use of the drive names it as unmapped
  host.resize(host.size() - dos.size());
  std::string root = "/";
  for (size_t i = 0; i < host.size(); ++i) root += (i ? "/" : "") + host[i];
  platform::SetDriveRoot(drive, root);
}

// A copy of the main directory (a backup, a test tree) holds a syspaths.cfg
// that names the real one; run in the copy, the purge would change the real
// BBS's files and then miss its trace log. So the main directory syspaths.cfg
// names must be the current directory, the same directory however it is
// spelt. A main directory on a drive that could not be mapped is not the
// current one either: the drive is found from the current directory.
// A blank main directory names none. Trailing zero bytes, which a tool that
// writes C strings may leave as padding, count as blanks.
void RequireMainDirectoryIsCurrent() {
  std::string main = GetField(Shared.PathsRecord, paths_record::kMainDirectory);
  while (!main.empty() && (main.back() == ' ' || main.back() == '\0')) main.pop_back();
  const platform::ResolvedName resolved = platform::ResolveDosName(main);
  if (main.empty() || main.find('\0') != std::string::npos ||
      resolved.Status != platform::NameStatus::kFound ||
      !platform::IsCurrentHostDirectory(resolved.HostPath)) {
    platform::EndWithFatalMessage("*** Fatal Error - Not being run from main TARN directory ***");
  }
}

// A run started as root looks at the directories of every file it writes
// before it writes any (the main directory was looked at before the trace
// log was made): the data directory (xgate.net, define.net, the user file
// and its backup), the mail directory (the mail file and its backup), and
// for a user or mail file that is a link, the directories it leads through.
void RequireSafeDataTree() {
  platform::RequireSafeTreeFor(ConfiguredDirectory(paths_record::kDataDirectory));
  platform::RequireSafeTreeFor(ConfiguredDirectory(paths_record::kMailDirectory));
  platform::RequireSafeTreeFor(DataFile("userfile.dat"));
  platform::RequireSafeTreeFor(ConfiguredFileName(paths_record::kMailDirectory, "email.dat"));
}

}  // namespace

CommandTailText ReadCommandTail(const std::string& tail) {
  CommandTailText read;
  read.AsTyped = tail;
  const size_t start = std::min(tail.find_first_not_of(' '), tail.size());
  const std::string typed = tail.substr(start);
  const std::string upper = UpperCase(typed);
  // A drive switch runs to the next blank, which stays. Every occurrence
  // names a drive, one inside another's value too.
  const std::string kSwitch = "/DRIVE=";
  size_t at = 0;
  for (size_t found = upper.find(kSwitch); found != std::string::npos;
       found = upper.find(kSwitch, found + 1)) {
    const size_t value = found + kSwitch.size();
    const size_t end = std::min(typed.find(' ', value), typed.size());
    read.DriveValues.push_back(typed.substr(value, end - value));
    if (found < at) continue;  // inside the switch taken out last
    read.Typed += typed.substr(at, found - at);
    read.Upper += upper.substr(at, found - at);
    at = end;
  }
  read.Typed += typed.substr(at);
  read.Upper += upper.substr(at);
  return read;
}

void SetCommandTail(const std::string& tail) {
  Shared.CommandTail = ReadCommandTail(tail);
}

void SetCommandTail(int argc, char** argv) {
  std::string tail;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) tail += ' ';
    tail += argv[i];
  }
  SetCommandTail(tail);
}

void MapBbsDrives() {
  MapDrivesFromCommandTail();
  MapMainDirectoryDrive();
}

void LoadStartupConfiguration(void (*once_paths_are_known)()) {
  const std::string& tail = Shared.CommandTail.Upper;
  if (FindNoCase(tail, "NETWORKID=") < 1) platform::EndWithFatalMessage(kNetworkIdMissingLine);
  Shared.NetworkNumber = RoundToInt16(ReadNumber(TextAfter(tail, "networkid=")));

  if (FileExists("syspaths.cfg") == "N") {
    platform::EndWithFatalMessage("*** Fatal Error - Not being run from main TARN directory ***");
  }
  ReadFirstRecord("main.cfg", main_config_record::kLength, Shared.MainConfigRecord.data());
  ReadFirstRecord("syspaths.cfg", paths_record::kLength, Shared.PathsRecord.data());
  MapBbsDrives();
  RequireMainDirectoryIsCurrent();
  RequireSafeDataTree();
  if (once_paths_are_known != nullptr) once_paths_are_known();
  LoadNetworkTable();
}

}  // namespace tarn
