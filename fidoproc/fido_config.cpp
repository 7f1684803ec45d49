/*
 * Loads the settings of the current Fido network from its net.N file into Shared.Fido, and looks
 * up the links of an echo area in that area's .NET file. Loading first checks the network number
 * and the files, then reads the key=value lines, and only then checks the front end and the
 * archivers, since those values come from the file. Each failed check ends the program at once, so
 * only the first failure is reported. The link lookup reads its file afresh on each call and
 * touches none of the Fido settings.
 */
#include "tarn/fidoproc/fido_config.h"

#include <vector>

#include "tarn/fidoproc/fido_archivers.h"
#include "tarn/general/configured_file.h"
#include "tarn/general/screen.h"
#include "tarn/general/text.h"
#include "tarn/general/traced_file.h"
#include "tarn/platform/dos_files.h"
#include "tarn/platform/file_number.h"
#include "tarn/platform/program_end.h"
#include "tarn/records/shared_data.h"

namespace tarn {

namespace {

constexpr int16_t kFidoNetworkType = 4;

// Sets the setting of `key` from `value`; other keys are not ours.
void ApplySetting(const std::string& key, const std::string& value) {
  FidoData& fido = Shared.Fido;
  // Keys match exactly, in lower case and without blanks, and values are stored untrimmed; a key
  // that occurs twice keeps its last value.
  if (key == "systemid") {
    fido.OwnFidoAddress = value;
  } else if (key == "server") {
    fido.FidoServer = value;
  } else if (key == "netdir") {
    fido.NetmailDirectory = value;
    fido.SavedNetmailDirectory = fido.NetmailDirectory;
  } else if (key == "archive") {
    // FindArchiver compares exactly, so "zip" has to become "ZIP" here; a trailing blank stays and
    // makes the lookup fail.
    fido.ArchiveMethod = UpperCase(value);
  } else if (key == "unarchive") {
    fido.UnarchiveMethod = UpperCase(value);
  } else if (key == "frontend") {
    fido.FrontEnd = value;
  } else if (key == "netdir2") {
    fido.SecondNetmailDirectory = value;
  } else if (key == "nodelist") {
    fido.NodelistSetting = value;
  }
}

void ReadSettings(const std::string& name) {
  const platform::ScopedFileNumber file(1);
  TracedOpen(name, platform::FileMode::kInput, TracedAccess::kAny, file, 0);
  while (!platform::AtEndOfFile(file)) {
    const std::string line = platform::ReadLine(file);
    // A line without "=" assigns nothing: a bare key name is not a value.
    if (FindNoCase(line, "=") == 0) continue;
    ApplySetting(TextBefore(line, "="), TextAfter(line, "="));
  }
}

// The whole of the file, read on the lowest free number.
std::string WholeFile(const std::string& name) {
  const platform::ScopedFileNumber n(platform::LowestFreeFileNumber());
  TracedOpen(name, platform::FileMode::kBinary, TracedAccess::kRead, n, 0);
  const int64_t length = platform::FileLength(n);
  std::string t;
  if (length > 0) {
    std::vector<uint8_t> bytes(static_cast<size_t>(length));
    const int64_t got = platform::GetBytes(n, 1, bytes.data(), length);
    // Only the bytes actually read are kept, so a short read leaves no zero bytes at the end.
    t.assign(reinterpret_cast<const char*>(bytes.data()), static_cast<size_t>(got));
  }
  return t;
}

bool IsFidoNetwork(int16_t number) {
  // The range check must come before the indexing; it also turns away 0 and negative numbers,
  // which the count check in LoadFidoConfiguration lets through.
  if (number < 1 || static_cast<size_t>(number) >= Shared.NetworkTable.size()) return false;
  return Shared.NetworkTable[static_cast<size_t>(number)].NetworkType == kFidoNetworkType;
}

}  // namespace

void LoadFidoConfiguration() {
  ShowStatusLine("Loading Fido Configuration");
  const int16_t network = Shared.NetworkNumber;
  if (Shared.NetworkCount < network) {
    platform::EndWithFatalMessage("Fatal Error - NETWORKID does not specify a valid network");
  }
  if (!IsFidoNetwork(network)) {
    platform::EndWithFatalMessage("Fatal Error - NETWORKID does not specify a Fido network");
  }
  // FileExists also answers "N" for an empty file, and deletes it.
  if (FileExists(DataFile("net.1")) == "N") {
    platform::EndWithFatalMessage("*** Fatal Error - NET.1 missing ***");
  }
  const std::string f = DataFile("net." + IntToText(network));
  if (FileExists(f) == "N") {
    platform::EndWithFatalMessage("*** Fatal Error - NET." + IntToText(network) + " missing ***");
  }

  ReadSettings(f);

  FidoData& fido = Shared.Fido;
  if (FindNoCase(fido.FrontEnd, "FRONTDOOR") == 0 && FindNoCase(fido.FrontEnd, "STANDALONE") == 0) {
    platform::EndWithFatalMessage(
        "*** Fatal Error - Front End must be FrontDoor or Standalone ***");
  }
  const ArchiverCommands* packer = FindArchiver(fido.ArchiveMethod);
  if (packer == nullptr) {
    platform::EndWithFatalMessage("*** Fatal Error - Archive method is not ZIP PAK ARJ LHA ***");
  }
  fido.ArchiveCommand = packer->Archive;
  const ArchiverCommands* unpacker = FindArchiver(fido.UnarchiveMethod);
  if (unpacker == nullptr) {
    platform::EndWithFatalMessage("*** Fatal Error - Unarchive method is not ZIP PAK ARJ LHA ***");
  }
  fido.UnarchiveCommand = unpacker->Unarchive;
  fido.ArchiveTestCommand = unpacker->Test;
  fido.ArchiveDeleteCommand = unpacker->Delete;
  fido.ArchiveFailureText = unpacker->FailureText;

  fido.LastMessageNumber = 0;
  ResetTextWindow();
}

void AreaLinkList(const std::string& area, int16_t network, std::string& result) {
  const std::string t =
      WholeFile(ConfiguredFileName(paths_record::kMailDirectory, TrimRightBlanks(area) + ".NET"));

  // Every line, the first included, starts right after a CR.
  std::string lines = "\r";
  lines.reserve(t.size() + 1);
  for (char c : t) {
    // Line feeds go, so that in CR LF files the number follows its CR directly.
    if (c != '\n') lines += c;
  }
  // The CR in front keeps network 3 from matching inside "13=": "3=ECHO 1:100/1 1:100/2" yields
  // "ECHO 1:100/1 1:100/2" and then the links "1:100/1 1:100/2".
  const std::string line = TextBetween(lines, "\r" + IntToText(network) + "=", "\r");
  // The first word is the echo tag; a value of the tag alone has no links.
  if (FindNoCase(line, " ") == 0) {
    result.clear();
    return;
  }
  result = TrimRightBlanks(TextAfter(line, " "));
}

}  // namespace tarn
