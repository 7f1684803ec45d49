/*
 * Copies fixed-width configuration records into Shared, then takes trimmed texts and path prefixes
 * from them. LoadLinePaths depends on its order: the paths record gives the data directory, that
 * directory locates NET.1, and NET.1 may then replace the network prefix taken from the record.
 * Last, it seeds the random generator from the command tail.
 */
#include "tarn/line/line_settings.h"

#include <algorithm>

#include "tarn/general/configured_file.h"
#include "tarn/general/text.h"
#include "tarn/line/colour_table.h"
#include "tarn/line/data_files.h"
#include "tarn/line/file_probe.h"
#include "tarn/platform/clock.h"
#include "tarn/platform/dos_files.h"
#include "tarn/platform/file_number.h"
#include "tarn/records/shared_data.h"

namespace tarn {

namespace {

// Reads Shared.PathsRecord, so the record must be loaded first. A blank field gives a lone
// backslash.
std::string PathPrefix(int n) {
  return TrimRightBlanks(GetField(Shared.PathsRecord, paths_record::Path(n))) + "\\";
}

}  // namespace

void LoadLineSettings() {
  namespace f = main_config_record;
  OpenMainConfig();
  const platform::ScopedFileNumber main_config(kMainConfigFileNumber);
  platform::GetRecord(main_config, 1, Shared.MainConfigRecord.data());
  LineData& line = Shared.Line;
  line.MainConfigText302 = TrimRightBlanks(GetField(Shared.MainConfigRecord, f::kText302));
  line.MainConfigText161 = TrimRightBlanks(GetField(Shared.MainConfigRecord, f::kText161));
  line.PortKind = GetField(Shared.MainConfigRecord, f::kPortKind);
  const int16_t lines = GetField(Shared.MainConfigRecord, f::kLineCount);
  // Outside 1 to 64 the count becomes 4, so 0 and 65 both give 4.
  if (lines < 1 || lines > 64) SetField(Shared.MainConfigRecord, f::kLineCount, int16_t{4});
  if (GetField(Shared.MainConfigRecord, f::kSetting80) < 90) {
    SetField(Shared.MainConfigRecord, f::kSetting80, int32_t{90});
  }
  FillColourTable();
}

void LoadLinePaths() {
  LineData& line = Shared.Line;
  // File 1 may be holding the statistics file for the caller: then another number serves.
  platform::ScopedFileNumber paths(platform::FileNumberOrFree(1));
  platform::OpenFile("syspaths.cfg", platform::FileMode::kRandom, platform::FileAccess::kRead,
                     paths, paths_record::kLength);
  // An empty file leaves the earlier prefixes standing.
  if (platform::FileLength(paths) != 0) {
    platform::GetRecord(paths, 1, Shared.PathsRecord.data());
    line.MainDirectoryPrefix = PathPrefix(1);
    line.PathPrefix2 = PathPrefix(2);
    line.DataDirectoryPrefix = PathPrefix(3);
    line.NetworkDirectoryPrefix = PathPrefix(4);
    line.PathPrefix5 = PathPrefix(5);
    line.ControlDirectoryPrefix = PathPrefix(6);
    line.PathPrefix7 = PathPrefix(7);
    line.TrimmedMailDirectory = ConfiguredDirectory(paths_record::kMailDirectory);
  }
  // Closed here, not at the end of the scope, so that the number is free again for NET.1.
  paths.Close();

  const std::string name = line.DataDirectoryPrefix + "NET.1";
  int32_t size = 0;
  FileSizeProbe(name, size);
  if (size > 0) {
    const platform::ScopedFileNumber net(platform::FileNumberOrFree(1));
    platform::OpenFile(name, platform::FileMode::kInput, platform::FileAccess::kRead, net, 0);
    // There is no early exit, so the last of several matching lines wins.
    while (!platform::AtEndOfFile(net)) {
      const std::string text = platform::ReadLine(net);
      if (LowerCase(text.substr(0, 9)) == "systemid=") {
        // A match proves at least nine characters, so substr(9) cannot throw.
        line.SystemId = RoundToInt32(ReadNumber(text.substr(9)));
      }
      if (LowerCase(text.substr(0, 7)) == "netdir=") {
        line.NetworkDirectoryPrefix = TrimRightBlanks(text.substr(7)) + "\\";
      }
    }
  }

  // The tail as the program was given it, leading blanks dropped: its
  // drive switches count, as they are the program's arguments too.
  const std::string& tail = Shared.CommandTail.AsTyped;
  // npos becomes the length, which gives an empty text for a blank tail.
  const size_t start = std::min(tail.find_first_not_of(' '), tail.size());
  // Only four characters count: 12345 gives 1234 and the seed 7 + 7 * 1234 = 8645.
  const double n = ReadNumber(UpperCase(tail.substr(start, 4)));
  platform::SeedRandom(static_cast<uint32_t>(RoundToInt32(7 + 7 * n)));
}

}  // namespace tarn
