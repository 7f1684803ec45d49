#include "fidoproc/fido_tables.h"

#include <array>

#include "general/screen.h"
#include "general/text.h"
#include "general/traced_file.h"
#include "platform/dos_files.h"
#include "records/shared_data.h"

namespace {

// Record count of file `number`: its length over the record length, rounded.
int16_t RecordCount(int16_t number, int record_length) {
  return RoundToInt16(static_cast<double>(platform::FileLength(number)) / record_length);
}

FidoAddressNumbers AddressAt(const uint8_t* words) {
  FidoAddressNumbers a;
  a.Zone = platform::DecodeFixed16(words);
  a.Net = platform::DecodeFixed16(words + 2);
  a.Node = platform::DecodeFixed16(words + 4);
  a.Point = platform::DecodeFixed16(words + 6);
  return a;
}

void LoadAreas(const std::string& d) {
  FidoData& fido = Shared.Fido;
  TracedOpen(d + "\\dbnetcfg." + IntToText(Shared.NetworkNumber), "BINARY", "READ", 1, 0);
  fido.AreaCount = RecordCount(1, area_config_record::kLength);
  RecreateTable(fido.AreaTable, fido.AreaCount);
  RecordBuffer<area_config_record::kLength> r;
  for (int i = 1; i <= fido.AreaCount; ++i) {
    // A short last record reads with zero bytes for its missing part.
    r.Clear();
    platform::GetBytes(1, 1 + static_cast<int64_t>(i - 1) * area_config_record::kLength, r.data(),
                       area_config_record::kLength);
    AreaEntry& area = fido.AreaTable[static_cast<size_t>(i)];
    std::string tag = UpperCase(TextBefore(GetField(r, area_config_record::kTagText), " "));
    area.AreaTag = FitWidth(tag, 80);
    std::string short_name =
        UpperCase(TrimRightBlanks(GetField(r, area_config_record::kShortName)));
    area.AreaShortName = FitWidth(short_name, 8);
    area.AreaFlag = "N";
  }
  platform::CloseFile(1);
}

void LoadAliases(const std::string& d) {
  FidoData& fido = Shared.Fido;
  TracedOpen(d + "\\xgate.ali", "RANDOM", "READ", 1, alias_record::kLength);
  fido.AliasCount = RecordCount(1, alias_record::kLength);
  RecreateTable(fido.AliasTable, fido.AliasCount);
  std::array<uint8_t, alias_record::kLength> r{};
  for (int i = 1; i <= fido.AliasCount; ++i) {
    platform::GetRecord(1, i, r.data());
    fido.AliasTable[static_cast<size_t>(i)] = AddressAt(r.data());
  }
  platform::CloseFile(1);
}

void LoadRoutes(const std::string& d) {
  FidoData& fido = Shared.Fido;
  TracedOpen(d + "\\xgate.rou", "RANDOM", "READ", 1, route_record::kLength);
  fido.RouteCount = RecordCount(1, route_record::kLength);
  RecreateTable(fido.RouteTable, fido.RouteCount);
  std::array<uint8_t, route_record::kLength> r{};
  for (int i = 1; i <= fido.RouteCount; ++i) {
    platform::GetRecord(1, i, r.data());
    RouteEntry& route = fido.RouteTable[static_cast<size_t>(i)];
    route.RouteAddress = AddressAt(r.data() + route_record::kAddressOffset);
    route.RouteMatch = AddressAt(r.data() + route_record::kMatchOffset);
    route.Unused.fill(0);
  }
  platform::CloseFile(1);
}

}  // namespace

void LoadFidoTables() {
  ShowStatusLine("Reading Fido Configuration");
  const std::string d =
      StripTrailingBackslash(GetField(Shared.PathsRecord, paths_record::kDataDirectory));
  LoadAreas(d);
  LoadAliases(d);
  LoadRoutes(d);
  ResetTextWindow();
}
