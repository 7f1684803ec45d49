/*
 * Answers three questions about a Fido address, from the nodelist files on disk and from the route
 * and alias tables in Shared.Fido. The nodelist lookup reads two files in turn: the zone's record
 * in xgate.zon gives a number, and that number names the netlist that is then scanned line by
 * line. The other two walk tables in memory from index 1 up to a count, so the tables must be
 * loaded first.
 */
#include "tarn/fidoproc/fido_lookup.h"

#include <array>

#include "tarn/fidoproc/fido_address.h"
#include "tarn/general/configured_file.h"
#include "tarn/general/text.h"
#include "tarn/general/traced_file.h"
#include "tarn/platform/dos_files.h"
#include "tarn/platform/file_number.h"
#include "tarn/records/shared_data.h"

namespace tarn {

std::string NodelistLookup(const std::string& address) {
  FidoData& fido = Shared.Fido;
  // Both files are read on the number that was lowest free on the way in.
  const int16_t number = platform::LowestFreeFileNumber();
  {
    const platform::ScopedFileNumber zones(number);
    TracedOpen(DataFile("xgate.zon"), platform::FileMode::kRandom, TracedAccess::kRead, zones,
               zone_record::kLength);
    const int16_t z = FidoAddressPart(address, "ZONE");
    // Leaves before ZoneListNumber is assigned, so it keeps the value of an earlier lookup.
    if (z <= 0) return "Missing";
    std::array<uint8_t, zone_record::kLength> record{};
    platform::GetRecord(zones, z, record.data());
    fido.ZoneListNumber = coding::DecodeFixed16(record.data());
  }

  const platform::ScopedFileNumber f(number);
  TracedOpen(DataFile("netlist." + IntToText(fido.ZoneListNumber)), platform::FileMode::kInput,
             TracedAccess::kRead, f, 0);
  enum class State { kUndecided, kEndOfFile, kFound };
  State state = platform::AtEndOfFile(f) ? State::kEndOfFile : State::kUndecided;
  std::string found;
  while (state == State::kUndecided) {
    const std::string line = platform::ReadLine(f);
    // Set before the comparison so that a match can overwrite it with kFound.
    if (platform::AtEndOfFile(f)) state = State::kEndOfFile;
    // A match on the last line still counts.
    if (TextBefore(line, " ") == address) {
      // Column 48 counted from 1 is offset 47. A shorter line gives an empty field, which differs
      // from "Missing".
      const size_t column = netlist_line::kFieldColumn - 1;
      found = line.size() > column ? TrimRightBlanks(line.substr(column, netlist_line::kFieldWidth))
                                   : std::string();
      state = State::kFound;
    }
  }
  return state == State::kEndOfFile ? "Missing" : found;
}

void FindRoute(const std::string& address, int16_t& result) {
  const FidoData& fido = Shared.Fido;
  result = 0;
  const auto fits = [&address](int16_t pattern, const char* selector) {
    return pattern == 0 || pattern == FidoAddressPart(address, selector);
  };
  // The first fitting entry ends the loop, so specific patterns must stand before general ones.
  for (int i = 1; i <= fido.RouteCount && result == 0; ++i) {
    if (static_cast<size_t>(i) >= fido.RouteTable.size()) break;
    const FidoAddressNumbers& m = fido.RouteTable[static_cast<size_t>(i)].RouteMatch;
    if (fits(m.Point, "POINT") && fits(m.Node, "NODE") && fits(m.Net, "NET") &&
        fits(m.Zone, "ZONE")) {
      result = static_cast<int16_t>(i);
    }
  }
}

std::string IsOwnAlias(const std::string& address) {
  const FidoData& fido = Shared.Fido;
  std::string answer = "N";
  for (int i = 1; i <= fido.AliasCount; ++i) {
    if (static_cast<size_t>(i) >= fido.AliasTable.size()) break;
    const AliasEntry& a = fido.AliasTable[static_cast<size_t>(i)];
    if (FidoAddressText(a.Zone, a.Net, a.Node, a.Point) == address) answer = "Y";
  }
  return answer;
}

}  // namespace tarn
