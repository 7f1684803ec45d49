/*
 * Writes small table files byte by byte, runs LoadFidoTables and checks the counts and slots in
 * Shared.Fido. Words builds alias and route files from 16-bit numbers, AreaRecord builds one
 * record of the area file. The cases cover case folding and padding, rounded record counts,
 * missing files and a short last record.
 */
#include "tarn/fidoproc/fido_tables.h"

#include <gtest/gtest.h>

#include "tarn/fidoproc/fido_test_fixture.h"
#include "tarn/records/coding.h"

namespace tarn {

namespace {

std::string Words(std::initializer_list<int16_t> words) {
  std::string bytes;
  for (int16_t w : words) {
    uint8_t b[2];
    coding::EncodeFixed16(b, w);
    bytes.append(reinterpret_cast<const char*>(b), 2);
  }
  return bytes;
}

std::string AreaRecord(const std::string& short_name, const std::string& tag_text) {
  // 92 bytes: short name 8, tag text 80 and four more that stay zero.
  std::string r(92, '\0');
  // Padding first and cutting afterwards gives exactly 8 bytes for a short or a long name.
  r.replace(0, 8, (short_name + std::string(8, ' ')).substr(0, 8));
  r.replace(8, 80, (tag_text + std::string(80, ' ')).substr(0, 80));
  return r;
}

class FidoTablesTest : public FidoTestFixture {
 protected:
  void SetUp() override {
    FidoTestFixture::SetUp();
    // Selects dbnetcfg.3 as the area file.
    Shared.NetworkNumber = 3;
  }
};

TEST_F(FidoTablesTest, LoadsAreasInUpperCase) {
  WriteFile(Data("dbnetcfg.3"),
            AreaRecord("general", "Fido.Chat some comment") + AreaRecord("TECH", "TECHNIK"));
  LoadFidoTables();
  const FidoData& f = Shared.Fido;
  ASSERT_EQ(f.AreaCount, 2);
  ASSERT_EQ(f.AreaTable.size(), 3u);
  EXPECT_EQ(f.AreaTable[1].AreaShortName, "GENERAL ");
  EXPECT_EQ(f.AreaTable[1].AreaTag, "FIDO.CHAT" + std::string(71, ' '));
  EXPECT_EQ(f.AreaTable[1].AreaFlag, "N");
  EXPECT_EQ(f.AreaTable[2].AreaShortName, "TECH    ");
  EXPECT_EQ(f.AreaTable[2].AreaTag, "TECHNIK" + std::string(73, ' '));
  // Slot 0 exists but is never filled.
  EXPECT_TRUE(f.AreaTable[0].AreaShortName.empty());
}

TEST_F(FidoTablesTest, CountsRecordsRoundingHalvesToEven) {
  struct Case {
    size_t Bytes;
    // Records are 92 bytes: 46 is 0.5 and gives 0, 47 is just over half and gives 1, 230 is 2.5
    // and gives 2, 322 is 3.5 and gives 4.
    int16_t Areas;
  } cases[] = {{0, 0}, {184, 2}, {230, 2}, {46, 0}, {47, 1}, {322, 4}};
  for (const Case& c : cases) {
    std::string file = AreaRecord("A", "TAG") + AreaRecord("B", "TAG") + AreaRecord("C", "TAG") +
                       AreaRecord("D", "TAG");
    file.resize(c.Bytes);
    WriteFile(Data("dbnetcfg.3"), file);
    LoadFidoTables();
    EXPECT_EQ(Shared.Fido.AreaCount, c.Areas) << c.Bytes;
    EXPECT_EQ(Shared.Fido.AreaTable.size(), static_cast<size_t>(c.Areas) + 1);
  }
}

TEST_F(FidoTablesTest, LoadsAliasesAndRoutes) {
  WriteFile(Data("xgate.ali"), Words({1, 100, 200, 0, 2, 300, 400, 7}));
  // A route is 14 words: address, match and six more. Those six hold 9 or -1 here, so that the
  // check for zeroes in Unused means something.
  WriteFile(Data("xgate.rou"), Words({1, 100, 1, 0, 1, 100, 0, 0, 9, 9, 9, 9, 9, 9}) +
                                   Words({2, 2, 2, 0, 0, 0, 0, 0, -1, -1, -1, -1, -1, -1}));
  LoadFidoTables();
  const FidoData& f = Shared.Fido;
  ASSERT_EQ(f.AliasCount, 2);
  EXPECT_EQ(f.AliasTable[2].Zone, 2);
  EXPECT_EQ(f.AliasTable[2].Net, 300);
  EXPECT_EQ(f.AliasTable[2].Node, 400);
  EXPECT_EQ(f.AliasTable[2].Point, 7);
  ASSERT_EQ(f.RouteCount, 2);
  EXPECT_EQ(f.RouteTable[1].RouteAddress.Node, 1);
  EXPECT_EQ(f.RouteTable[1].RouteMatch.Net, 100);
  EXPECT_EQ(f.RouteTable[1].RouteMatch.Node, 0);
  EXPECT_EQ(f.RouteTable[2].RouteAddress.Zone, 2);
  for (uint8_t b : f.RouteTable[2].Unused) EXPECT_EQ(b, 0);
}

TEST_F(FidoTablesTest, MissingFilesAreCreatedEmptyAndGiveEmptyTables) {
  // Starts with a filled table, so that an empty result shows the old one was replaced.
  Shared.Fido.AliasCount = 5;
  RecreateTable(Shared.Fido.AliasTable, 5);
  LoadFidoTables();
  EXPECT_EQ(Shared.Fido.AreaCount, 0);
  EXPECT_EQ(Shared.Fido.AliasCount, 0);
  EXPECT_EQ(Shared.Fido.RouteCount, 0);
  EXPECT_EQ(Shared.Fido.AliasTable.size(), 1u);
  EXPECT_TRUE(Exists(Data("dbnetcfg.3")));
  EXPECT_TRUE(Exists(Data("xgate.ali")));
  EXPECT_TRUE(Exists(Data("xgate.rou")));
}

TEST_F(FidoTablesTest, ShortLastRecordReadsWithZeroBytes) {
  WriteFile(Data("xgate.ali"), Words({1, 2, 3, 4, 5, 6}));  // 12 bytes: 1.5 records, rounds to 2
  LoadFidoTables();
  ASSERT_EQ(Shared.Fido.AliasCount, 2);
  EXPECT_EQ(Shared.Fido.AliasTable[2].Zone, 5);
  EXPECT_EQ(Shared.Fido.AliasTable[2].Net, 6);
  // Values left from the first record would show as 3 and 4 here.
  EXPECT_EQ(Shared.Fido.AliasTable[2].Node, 0);
  EXPECT_EQ(Shared.Fido.AliasTable[2].Point, 0);
}

}  // namespace

}  // namespace tarn
