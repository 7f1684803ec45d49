#include "fidoproc/fido_lookup.h"

#include <array>

#include "fidoproc/fido_address.h"
#include "general/text.h"
#include "general/traced_file.h"
#include "platform/dos_files.h"
#include "records/shared_data.h"

std::string NodelistLookup(const std::string& address) {
  FidoData& fido = Shared.Fido;
  const int16_t f = platform::LowestFreeFileNumber();
  const std::string d =
      StripTrailingBackslash(GetField(Shared.PathsRecord, paths_record::kDataDirectory));

  TracedOpen(d + "\\xgate.zon", "RANDOM", "READ", f, zone_record::kLength);
  const int16_t z = FidoAddressPart(address, "ZONE");
  if (z <= 0) {
    platform::CloseFile(f);
    return "Missing";
  }
  std::array<uint8_t, zone_record::kLength> record{};
  platform::GetRecord(f, z, record.data());
  fido.ZoneListNumber = platform::DecodeFixed16(record.data());
  platform::CloseFile(f);

  TracedOpen(d + "\\netlist." + IntToText(fido.ZoneListNumber), "INPUT", "READ", f, 0);
  enum class State { kUndecided, kEndOfFile, kFound };
  State state = platform::AtEndOfFile(f) ? State::kEndOfFile : State::kUndecided;
  std::string found;
  while (state == State::kUndecided) {
    const std::string line = platform::ReadLine(f);
    if (platform::AtEndOfFile(f)) state = State::kEndOfFile;
    // A match on the last line still counts.
    if (TextBefore(line, " ") == address) {
      const size_t column = netlist_line::kFieldColumn - 1;
      found = line.size() > column ? TrimRightBlanks(line.substr(column, netlist_line::kFieldWidth))
                                   : std::string();
      state = State::kFound;
    }
  }
  platform::CloseFile(f);
  return state == State::kEndOfFile ? "Missing" : found;
}

void FindRoute(const std::string& address, int16_t& result) {
  const FidoData& fido = Shared.Fido;
  result = 0;
  const auto fits = [&address](int16_t pattern, const char* selector) {
    return pattern == 0 || pattern == FidoAddressPart(address, selector);
  };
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
