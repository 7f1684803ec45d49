/*
 * Fills the three Fido lookup tables in Shared.Fido from binary files in the data directory.
 * LoadFidoTables runs one load after another; each takes its record count from the file's length,
 * sizes its table anew and copies record i into slot i. Slot 0 stays unused, so a table has one
 * slot more than its count. The area file's name depends on Shared.NetworkNumber, which must be
 * set first.
 */
#include "tarn/fidoproc/fido_tables.h"

#include <array>
#include <string>
#include <vector>

#include "tarn/general/configured_file.h"
#include "tarn/general/screen.h"
#include "tarn/general/text.h"
#include "tarn/general/traced_file.h"
#include "tarn/platform/dos_files.h"
#include "tarn/platform/file_number.h"
#include "tarn/records/shared_data.h"

namespace tarn {

namespace {

// Expects four words, 8 bytes, in the order zone, net, node, point.
FidoAddressNumbers AddressAt(const uint8_t* words) {
  FidoAddressNumbers a;
  a.Zone = coding::DecodeFixed16(words);
  a.Net = coding::DecodeFixed16(words + 2);
  a.Node = coding::DecodeFixed16(words + 4);
  a.Point = coding::DecodeFixed16(words + 6);
  return a;
}

void LoadAreas() {
  FidoData& fido = Shared.Fido;
  const platform::ScopedFileNumber file(1);
  TracedOpen(DataFile("dbnetcfg." + IntToText(Shared.NetworkNumber)), platform::FileMode::kBinary,
             TracedAccess::kRead, file, 0);
  // A partial record is rounded, halves to even: with 92-byte records, 230 bytes (2.5) give 2 and
  // 322 bytes (3.5) give 4.
  fido.AreaCount = RoundedRecordCount16(platform::FileLength(file), area_config_record::kLength);
  RecreateTable(fido.AreaTable, fido.AreaCount);
  RecordBuffer<area_config_record::kLength> r;
  for (int i = 1; i <= fido.AreaCount; ++i) {
    // A short last record reads with zero bytes for its missing part.
    r.Clear();
    platform::GetBytes(file, 1 + static_cast<int64_t>(i - 1) * area_config_record::kLength,
                       r.data(), area_config_record::kLength);
    AreaEntry& area = fido.AreaTable[static_cast<size_t>(i)];
    // The tag ends at the first blank: "Fido.Chat some comment" becomes "FIDO.CHAT", padded to 80.
    std::string tag = UpperCase(TextBefore(GetField(r, area_config_record::kTagText), " "));
    area.AreaTag = FitWidth(tag, 80);
    std::string short_name =
        UpperCase(TrimRightBlanks(GetField(r, area_config_record::kShortName)));
    area.AreaShortName = FitWidth(short_name, 8);
    // Not read from the file; each load sets it back.
    area.AreaFlag = "N";
  }
}

// The alias and route tables share one shape: a file of `kLength`-byte
// records, read as fixed records, slot i filled from record i by `fill`.
template <int kLength, typename Entry, typename Fill>
void LoadRecordTable(const std::string& file_name, int16_t& count, std::vector<Entry>& table,
                     Fill fill) {
  const platform::ScopedFileNumber file(1);
  TracedOpen(DataFile(file_name), platform::FileMode::kRandom, TracedAccess::kRead, file, kLength);
  count = RoundedRecordCount16(platform::FileLength(file), kLength);
  RecreateTable(table, count);
  std::array<uint8_t, kLength> r{};
  for (int i = 1; i <= count; ++i) {
    platform::GetRecord(file, i, r.data());
    fill(table[static_cast<size_t>(i)], r.data());
  }
}

}  // namespace

void LoadFidoTables() {
  ShowStatusLine("Reading Fido Configuration");
  FidoData& fido = Shared.Fido;
  LoadAreas();
  LoadRecordTable<alias_record::kLength>(
      "xgate.ali", fido.AliasCount, fido.AliasTable,
      [](AliasEntry& alias, const uint8_t* r) { alias = AddressAt(r); });
  LoadRecordTable<route_record::kLength>(
      "xgate.rou", fido.RouteCount, fido.RouteTable, [](RouteEntry& route, const uint8_t* r) {
        route.RouteAddress = AddressAt(r + route_record::kAddressOffset);
        route.RouteMatch = AddressAt(r + route_record::kMatchOffset);
        // The rest of the record is not taken over, whatever the file holds there.
        route.Unused.fill(0);
      });
  ResetTextWindow();
}

}  // namespace tarn
