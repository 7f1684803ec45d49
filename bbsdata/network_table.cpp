#include "tarn/bbsdata/network_table.h"

#include <cstdint>
#include <string>
#include <vector>

#include "tarn/general/configured_file.h"
#include "tarn/general/screen.h"
#include "tarn/general/text.h"
#include "tarn/general/traced_file.h"
#include "tarn/platform/dos_files.h"
#include "tarn/platform/dos_names.h"
#include "tarn/platform/file_number.h"
#include "tarn/records/net_scramble.h"
#include "tarn/records/shared_data.h"

namespace tarn {

namespace {

// define.net's network always takes this slot.
constexpr int kDefinedNetworkSlot = 15;

// ChangeDirectory leaves the path normalised, and the block keeps that form.
void ChangeToPath(TextField field) {
  std::string path = GetField(Shared.PathsRecord, field);
  ChangeDirectory(path);
  SetField(Shared.PathsRecord, field, path);
}

// A data directory that could not be entered leaves the main directory
// current, where net.0, define.net and xgate.net would then be made empty.
// The run stops instead, naming the directory, before anything is created.
void RequireDataDirectoryIsCurrent(const platform::ResolvedName& resolved) {
  const std::string d = ConfiguredDirectory(paths_record::kDataDirectory);
  if (resolved.Status == platform::NameStatus::kFound &&
      platform::IsCurrentHostDirectory(resolved.HostPath)) {
    return;
  }
  if (resolved.Status == platform::NameStatus::kDriveNotMapped) {
    platform::RaiseFileError(platform::FileError::kDriveNotMapped, d);
  }
  const bool refused = resolved.Status == platform::NameStatus::kFound &&
                       platform::IsHostDirectory(resolved.HostPath);
  platform::RaiseFileError(
      refused ? platform::FileError::kPermissionDenied : platform::FileError::kPathNotFound, d);
}

// Where the temporary list was made, on the host: the run changes
// directory while it exists, and a failure must not leave it behind.
std::string network_list_path;

void RemoveNetworkList() {
  platform::SetCleanupStep("removing the temporary xgate.net");
  platform::DeleteFileIfPresent(network_list_path);
}

// From its creation to its deletion, a file error deletes the list too.
void ListMade() {
  network_list_path = platform::ResolveDosName("xgate.net").HostPath;
  platform::SetFileErrorCleanup(RemoveNetworkList);
}

void ListGone() {
  platform::SetFileErrorCleanup(nullptr);
}

// The count of net.0's records under `name`, rounded as the loader counts.
int16_t CountNetworks(const std::string& name) {
  const platform::ScopedFileNumber file(1);
  TracedOpen(name, platform::FileMode::kBinary, TracedAccess::kRead, file, 0);
  return RoundedRecordCount16(platform::FileLength(file), net_definition_record::kLength);
}

}  // namespace

void LoadNetworkTable() {
  DecodeNetworkList();
  ShowStatusLine("Loading Network Configuration");

  Shared.NetworkCount = CountNetworks(DataFile("net.0"));
  RecreateTable(Shared.NetworkTable, Shared.NetworkCount);

  platform::ScopedFileNumber list(2);
  TracedOpen(DataFile("xgate.net"), platform::FileMode::kInput, TracedAccess::kRead, list, 0);
  for (int i = 1; i <= Shared.NetworkCount; ++i) {
    // A name in a damaged net.0 can hold a Ctrl-Z or a line end, which ends
    // the list early. The fault is net.0's, and the temporary list goes.
    if (platform::AtEndOfFile(list)) {
      list.Close();
      platform::DeleteFile(DataFile("xgate.net"));
      ListGone();
      platform::RaiseFileError(platform::FileError::kInputPastEnd, DataFile("net.0"));
    }
    const std::string line = platform::ReadLine(list);
    NetworkEntry& entry = Shared.NetworkTable[i];
    std::string name = TextAfter(line, "=");
    entry.NetworkName = FitWidth(name, 12);
    entry.NetworkType = RoundToInt16(ReadNumber(TextBefore(line, "=")));

    const std::string f = DataFile("net." + IntToText(static_cast<int16_t>(i)));
    std::string first_value;
    if (FileExists(f) == "Y") {
      const platform::ScopedFileNumber net(1);
      TracedOpen(f, platform::FileMode::kInput, TracedAccess::kAny, net, 0);
      // A file that holds only a Ctrl-Z (left by a DOS editor) has no first line.
      if (!platform::AtEndOfFile(net)) first_value = TextAfter(platform::ReadLine(net), "=");
    }
    entry.FirstLineValue = FitWidth(first_value, 80);
  }
  list.Close();
  platform::DeleteFile(DataFile("xgate.net"));
  ListGone();
  ResetTextWindow();
}

void DecodeNetworkList() {
  ShowStatusLine("Decoding Network Configuration");
  // Resolved before the change, as a relative path names another place after it.
  const platform::ResolvedName data =
      platform::ResolveDosName(ConfiguredDirectory(paths_record::kDataDirectory));
  ChangeToPath(paths_record::kDataDirectory);
  RequireDataDirectoryIsCurrent(data);

  Shared.NetworkCount = CountNetworks("net.0");
  RecreateTable(Shared.DecodedNetworkNames, Shared.NetworkCount);
  RecreateTable(Shared.DecodedNetworkTypes, Shared.NetworkCount);

  DecodeNetworkNames();

  {
    const platform::ScopedFileNumber list(1);
    TracedOpen("xgate.net", platform::FileMode::kOutput, TracedAccess::kWrite, list, 0);
    ListMade();
    for (int i = 1; i <= Shared.NetworkCount; ++i) {
      platform::WriteLine(
          list, IntToText(Shared.DecodedNetworkTypes[i]) + "=" + Shared.DecodedNetworkNames[i]);
    }
  }

  ChangeToPath(paths_record::kMainDirectory);
  ResetTextWindow();
}

void DecodeNetworkNames() {
  platform::ScopedFileNumber net(1);
  platform::OpenFile(Shared.Line.DataDirectoryPrefix + "net.0", platform::FileMode::kRandom,
                     platform::FileAccess::kReadWrite, net, net_definition_record::kLength);
  const int64_t n = platform::FileLength(net) / net_definition_record::kLength;
  // The tables were sized by the rounded count, which a net.0 too long for a
  // 16-bit count cuts short; records beyond the tables are not decoded.
  const int64_t last = std::min<int64_t>(n, Shared.NetworkCount);
  uint8_t record[net_definition_record::kLength];
  for (int64_t e = 1; e <= last; ++e) {
    platform::GetRecord(net, e, record);
    Shared.DecodedNetworkTypes[e] =
        UnscrambleNetworkType(coding::DecodeFixed16(record + net_definition_record::kTypeOffset));
    Shared.DecodedNetworkNames[e] =
        TrimBlanks(UnscrambleNetworkName(record + net_definition_record::kNameOffset));
  }
  net.Close();

  // Makes sure define.net exists; the name differs only in case, which the
  // BBS's file system ignores. This open is there to create the file, so a
  // link in its place is refused rather than followed.
  platform::ScopedFileNumber define(1);
  platform::OpenFile("define.net", platform::FileMode::kBinary, platform::FileAccess::kReadWrite,
                     define, 0, platform::LinkRule::kNever);
  define.Close();
  const platform::ScopedFileNumber defined(1);
  platform::OpenFile("DEFINE.NET", platform::FileMode::kInput, platform::FileAccess::kReadWrite,
                     defined, 0);
  if (!platform::AtEndOfFile(defined)) {
    const std::string line = platform::ReadLine(defined);
    // With fewer than 15 slots in net.0 there is no slot 15 to define; the
    // line is ignored rather than growing the table past net.0's count.
    if (Shared.NetworkCount >= kDefinedNetworkSlot) {
      Shared.DecodedNetworkNames[kDefinedNetworkSlot] = line;
      Shared.DecodedNetworkTypes[kDefinedNetworkSlot] = 1;
    }
  }
}

void LoadNetworkDirectory() {
  const std::string name = DataFile("net." + IntToText(Shared.NetworkNumber));
  std::string text;
  {
    const platform::ScopedFileNumber f(platform::LowestFreeFileNumber());
    TracedOpen(name, platform::FileMode::kBinary, TracedAccess::kRead, f, 0);
    text.assign(static_cast<size_t>(platform::FileLength(f)), '\0');
    platform::GetBytes(f, 1, reinterpret_cast<uint8_t*>(text.data()),
                       static_cast<int64_t>(text.size()));
  }

  // Without a "netdir=" line there is no network directory: blanks, not the
  // file's first line. The value ends at the line's end, CR or a lone LF.
  std::string directory;
  if (FindNoCase(text, "netdir=") > 0) {
    directory = TextBefore(TextBetween(text, "netdir=", "\r"), "\n");
  }
  SetField(Shared.PathsRecord, paths_record::kNetworkDirectory, directory);
}

}  // namespace tarn
