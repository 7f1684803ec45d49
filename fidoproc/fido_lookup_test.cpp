/*
 * Checks the address lookups against small nodelist files and hand-filled tables. The nodelist
 * tests share three zone records and two netlists written by SetUp, and follow ZoneListNumber to
 * see which list was chosen. The route and alias tests start from freshly created tables and
 * append entries, since the lookups count from index 1.
 */
#include "tarn/fidoproc/fido_lookup.h"

#include <gtest/gtest.h>

#include "tarn/fidoproc/fido_test_fixture.h"
#include "tarn/platform/program_end.h"
#include "tarn/records/coding.h"

namespace tarn {

namespace {

// Packs the numbers as consecutive 2-byte records, so {2, 0, 5} gives zones 1, 2 and 3 the lists
// 2, 0 and 5.
std::string Zones(std::initializer_list<int16_t> lists) {
  std::string bytes;
  for (int16_t w : lists) {
    uint8_t b[2];
    coding::EncodeFixed16(b, w);
    bytes.append(reinterpret_cast<const char*>(b), 2);
  }
  return bytes;
}

// A nodelist line: the address, a blank, and `field` from column 48.
std::string NodeLine(const std::string& address, const std::string& field) {
  std::string line = address + " ";
  // Pads with dots to 47 characters, which puts the field at column 48.
  line.resize(47, '.');
  return line + field;
}

class NodelistLookupTest : public FidoTestFixture {
 protected:
  void SetUp() override {
    FidoTestFixture::SetUp();
    WriteFile(Data("xgate.zon"), Zones({2, 0, 5}));
    WriteFile(Data("netlist.2"), NodeLine("1:100/100", "First System") + "\r\n" +
                                     NodeLine("1:100/200", "Some System Name        more") +
                                     "\r\n" + NodeLine("1:100/300", "") + "\r\n" + "1:100/400\r\n" +
                                     NodeLine("1:100/500", "Last Line"));
    WriteFile(Data("netlist.0"), NodeLine("4:1/1", "Zone Four") + "\r\n");
  }
};

TEST_F(NodelistLookupTest, FindsTheFieldOfTheAddressLine) {
  struct Case {
    const char* Address;
    const char* Field;
  } cases[] = {
      {"1:100/200", "Some System Name"},
      {"1:100/100", "First System"},
      {"1:100/300", ""},
      {"1:100/400", ""},  // no blank after the address
      {"1:100/500", "Last Line"},
      {"1:100/999", "Missing"},
      {"1:100/200 ", "Missing"},
      {"1:100/20", "Missing"},
  };
  for (const Case& c : cases) EXPECT_EQ(NodelistLookup(c.Address), c.Field) << c.Address;
  EXPECT_EQ(Shared.Fido.ZoneListNumber, 2);
}

TEST_F(NodelistLookupTest, ZoneRecordChoosesTheNetlist) {
  EXPECT_EQ(NodelistLookup("2:1/1"), "Missing");  // zone 2 holds 0: netlist.0
  EXPECT_EQ(Shared.Fido.ZoneListNumber, 0);
  EXPECT_EQ(NodelistLookup("4:1/1"), "Zone Four");  // beyond xgate.zon: netlist.0
  EXPECT_EQ(Shared.Fido.ZoneListNumber, 0);
}

TEST_F(NodelistLookupTest, ZoneZeroOrBelowIsMissingWithoutEndingTheProgram) {
  // No zone record holds 7, so finding it unchanged afterwards shows that the early return never
  // touched the number.
  Shared.Fido.ZoneListNumber = 7;
  EXPECT_EQ(NodelistLookup("0:100/200"), "Missing");
  EXPECT_EQ(NodelistLookup("-1:100/200"), "Missing");
  EXPECT_EQ(NodelistLookup(""), "Missing");
  EXPECT_EQ(Shared.Fido.ZoneListNumber, 7);
}

TEST_F(NodelistLookupTest, EmptyNetlistIsMissing) {
  WriteFile(Data("netlist.5"), "");
  EXPECT_EQ(NodelistLookup("3:1/1"), "Missing");
  EXPECT_EQ(Shared.Fido.ZoneListNumber, 5);
}

TEST_F(NodelistLookupTest, MissingNetlistIsAFileError) {
  // Zone 3 leads to netlist.5, which SetUp does not write, so opening it ends the program; an
  // empty list, by contrast, is an ordinary "Missing".
  EXPECT_EXIT(NodelistLookup("3:1/1"), testing::ExitedWithCode(platform::kExitFileError), "");
}

TEST_F(NodelistLookupTest, LeavesNoFileOpen) {
  NodelistLookup("1:100/200");
  // A zone of 0 returns while xgate.zon is still open, so the scoped file number has to close it
  // on that path too.
  NodelistLookup("0:1/1");
  EXPECT_EQ(platform::LowestFreeFileNumber(), 1);
}

class RouteAndAliasTest : public FidoTestFixture {
 protected:
  void AddRoute(FidoAddressNumbers match) {
    RouteEntry e;
    e.RouteMatch = match;
    Shared.Fido.RouteTable.push_back(e);
    // Index 0 is a placeholder that the search skips, hence the count is one less than the size.
    Shared.Fido.RouteCount = static_cast<int16_t>(Shared.Fido.RouteTable.size() - 1);
  }
  void SetUp() override {
    FidoTestFixture::SetUp();
    RecreateTable(Shared.Fido.RouteTable, 0);
    RecreateTable(Shared.Fido.AliasTable, 0);
  }
};

TEST_F(RouteAndAliasTest, FirstFittingRouteWins) {
  AddRoute({1, 100, 0, 0});
  // Starts at -1 so that a 0 afterwards proves FindRoute wrote it.
  int16_t result = -1;
  FindRoute("2:5/6", result);
  EXPECT_EQ(result, 0);
  AddRoute({0, 0, 0, 0});
  struct Case {
    const char* Address;
    // 1:101/200 fails on net 100 in the first entry and falls through to the second, whose zeros
    // fit anything.
    int16_t Route;
  } cases[] = {{"1:100/200", 1}, {"2:5/6", 2}, {"1:101/200", 2}, {"1:100/200.9", 1}};
  for (const Case& c : cases) {
    FindRoute(c.Address, result);
    EXPECT_EQ(result, c.Route) << c.Address;
  }
}

TEST_F(RouteAndAliasTest, PatternPointZeroFitsAnyPoint) {
  AddRoute({1, 100, 200, 3});
  AddRoute({1, 100, 200, 0});
  int16_t result = 0;
  FindRoute("1:100/200.7", result);
  EXPECT_EQ(result, 2);
  FindRoute("1:100/200.3", result);
  EXPECT_EQ(result, 1);
  FindRoute("1:100/201", result);
  EXPECT_EQ(result, 0);
}

TEST_F(RouteAndAliasTest, AliasComparesTheAddressText) {
  Shared.Fido.AliasTable.push_back({1, 100, 200, 0});
  Shared.Fido.AliasTable.push_back({2, 5, 6, 7});
  Shared.Fido.AliasCount = 2;
  EXPECT_EQ(IsOwnAlias("1:100/200"), "Y");
  EXPECT_EQ(IsOwnAlias("2:5/6.7"), "Y");
  EXPECT_EQ(IsOwnAlias("1:100/200.0"), "N");
  EXPECT_EQ(IsOwnAlias("1:100/200 "), "N");
  EXPECT_EQ(IsOwnAlias("2:5/6"), "N");
  // The entries are still in the table; the count alone decides how many are compared.
  Shared.Fido.AliasCount = 0;
  EXPECT_EQ(IsOwnAlias("1:100/200"), "N");
}

}  // namespace

}  // namespace tarn
