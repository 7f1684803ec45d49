#include "bbsdata/network_table.h"

#include <cstdint>
#include <string>
#include <vector>

#include "general/screen.h"
#include "general/text.h"
#include "general/traced_file.h"
#include "platform/dos_files.h"
#include "platform/dos_names.h"
#include "records/net_scramble.h"
#include "records/shared_data.h"

namespace {

// define.net's network always takes this slot.
constexpr int kDefinedNetworkSlot = 15;

std::string DataDirectory() {
  return StripTrailingBackslash(GetField(Shared.PathsRecord, paths_record::kDataDirectory));
}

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
  const std::string d = DataDirectory();
  if (resolved.status == platform::NameStatus::kFound &&
      platform::IsCurrentHostDirectory(resolved.host_path)) {
    return;
  }
  if (resolved.status == platform::NameStatus::kDriveNotMapped) {
    platform::RaiseFileError(platform::FileError::kDriveNotMapped, d);
  }
  const bool refused = resolved.status == platform::NameStatus::kFound &&
                       platform::IsHostDirectory(resolved.host_path);
  platform::RaiseFileError(
      refused ? platform::FileError::kPermissionDenied : platform::FileError::kPathNotFound, d);
}

int16_t CountRecords(int16_t number, int record_length) {
  return RoundToInt16(static_cast<double>(platform::FileLength(number)) / record_length);
}

}  // namespace

void LoadNetworkTable() {
  DecodeNetworkList();
  ShowStatusLine("Loading Network Configuration");
  const std::string d = DataDirectory();

  TracedOpen(d + "\\net.0", "BINARY", "READ", 1, 0);
  Shared.NetworkCount = CountRecords(1, net_definition_record::kLength);
  platform::CloseFile(1);
  RecreateTable(Shared.NetworkTable, Shared.NetworkCount);

  TracedOpen(d + "\\xgate.net", "INPUT", "READ", 2, 0);
  for (int i = 1; i <= Shared.NetworkCount; ++i) {
    // A name in a damaged net.0 can hold a Ctrl-Z or a line end, which ends
    // the list early. The fault is net.0's, and the temporary list goes.
    if (platform::AtEndOfFile(2)) {
      platform::CloseFile(2);
      platform::DeleteFile(d + "\\xgate.net");
      platform::RaiseFileError(platform::FileError::kInputPastEnd, d + "\\net.0");
    }
    const std::string line = platform::ReadLine(2);
    NetworkEntry& entry = Shared.NetworkTable[i];
    std::string name = TextAfter(line, "=");
    entry.NetworkName = FitWidth(name, 12);
    entry.NetworkType = RoundToInt16(ReadNumber(TextBefore(line, "=")));

    const std::string f = d + "\\net." + IntToText(static_cast<int16_t>(i));
    std::string first_value;
    if (FileExists(f) == "Y") {
      TracedOpen(f, "INPUT", "", 1, 0);
      // A file that holds only a Ctrl-Z (left by a DOS editor) has no first line.
      if (!platform::AtEndOfFile(1)) first_value = TextAfter(platform::ReadLine(1), "=");
      platform::CloseFile(1);
    }
    entry.FirstLineValue = FitWidth(first_value, 80);
  }
  platform::CloseFile(2);
  platform::DeleteFile(d + "\\xgate.net");
  ResetTextWindow();
}

void DecodeNetworkList() {
  ShowStatusLine("Decoding Network Configuration");
  // Resolved before the change, as a relative path names another place after it.
  const platform::ResolvedName data = platform::ResolveDosName(DataDirectory());
  ChangeToPath(paths_record::kDataDirectory);
  RequireDataDirectoryIsCurrent(data);

  TracedOpen("net.0", "BINARY", "READ", 1, 0);
  Shared.NetworkCount = CountRecords(1, net_definition_record::kLength);
  platform::CloseFile(1);
  RecreateTable(Shared.DecodedNetworkNames, Shared.NetworkCount);
  RecreateTable(Shared.DecodedNetworkTypes, Shared.NetworkCount);

  DecodeNetworkNames();

  TracedOpen("xgate.net", "OUTPUT", "WRITE", 1, 0);
  for (int i = 1; i <= Shared.NetworkCount; ++i) {
    platform::WriteLine(
        1, IntToText(Shared.DecodedNetworkTypes[i]) + "=" + Shared.DecodedNetworkNames[i]);
  }
  platform::CloseFile(1);

  ChangeToPath(paths_record::kMainDirectory);
  ResetTextWindow();
}

void DecodeNetworkNames() {
  platform::OpenFile(Shared.Line.DataDirectoryPrefix + "net.0", platform::FileMode::kRandom,
                     platform::FileAccess::kReadWrite, 1, net_definition_record::kLength);
  const int64_t n = platform::FileLength(1) / net_definition_record::kLength;
  // The tables were sized by the rounded count, which a net.0 too long for a
  // 16-bit count cuts short; records beyond the tables are not decoded.
  const int64_t last = std::min<int64_t>(n, Shared.NetworkCount);
  uint8_t record[net_definition_record::kLength];
  for (int64_t e = 1; e <= last; ++e) {
    platform::GetRecord(1, e, record);
    Shared.DecodedNetworkTypes[e] =
        UnscrambleNetworkType(platform::DecodeFixed16(record + net_definition_record::kTypeOffset));
    Shared.DecodedNetworkNames[e] =
        TrimBlanks(UnscrambleNetworkName(record + net_definition_record::kNameOffset));
  }
  platform::CloseFile(1);

  // Makes sure define.net exists; the name differs only in case, which the
  // BBS's file system ignores. This open is there to create the file, so a
  // link in its place is refused rather than followed.
  platform::OpenFile("define.net", platform::FileMode::kBinary, platform::FileAccess::kReadWrite, 1,
                     0, platform::LinkRule::kNever);
  platform::CloseFile(1);
  platform::OpenFile("DEFINE.NET", platform::FileMode::kInput, platform::FileAccess::kReadWrite, 1,
                     0);
  if (!platform::AtEndOfFile(1)) {
    const std::string line = platform::ReadLine(1);
    // With fewer than 15 slots in net.0 there is no slot 15 to define; the
    // line is ignored rather than growing the table past net.0's count.
    if (Shared.NetworkCount >= kDefinedNetworkSlot) {
      Shared.DecodedNetworkNames[kDefinedNetworkSlot] = line;
      Shared.DecodedNetworkTypes[kDefinedNetworkSlot] = 1;
    }
  }
  platform::CloseFile(1);
}

void LoadNetworkDirectory() {
  const int16_t f = platform::LowestFreeFileNumber();
  const std::string name = DataDirectory() + "\\net." + IntToText(Shared.NetworkNumber);
  TracedOpen(name, "BINARY", "READ", f, 0);
  std::string text(static_cast<size_t>(platform::FileLength(f)), '\0');
  platform::GetBytes(f, 1, reinterpret_cast<uint8_t*>(text.data()),
                     static_cast<int64_t>(text.size()));
  platform::CloseFile(f);

  // Without a "netdir=" line there is no network directory: blanks, not the
  // file's first line. The value ends at the line's end, CR or a lone LF.
  std::string directory;
  if (FindNoCase(text, "netdir=") > 0) {
    directory = TextBefore(TextBetween(text, "netdir=", "\r"), "\n");
  }
  SetField(Shared.PathsRecord, paths_record::kNetworkDirectory, directory);
}
