/*
 * Checks the loading of net.N settings and the lookup of area links against files in the fixture's
 * directories. SetUp gives each configuration test three networks, with number 3 both current and
 * of the Fido type, and a net.1 that is not empty; a test then writes its own net.3 and calls the
 * loader. Successful loads are judged by the fields of Shared.Fido, failures by the fatal line.
 * The link tests work on a single .NET file each and compare the string that comes back.
 */
#include "tarn/fidoproc/fido_config.h"

#include <gtest/gtest.h>

#include "tarn/fidoproc/fido_test_fixture.h"

namespace tarn {

namespace {

class FidoConfigTest : public FidoTestFixture {
 protected:
  // Networks 1 to `count`, network `fido` of type 4 and the others of type 2.
  void SetNetworks(int16_t count, int16_t fido, int16_t current) {
    Shared.NetworkCount = count;
    RecreateTable(Shared.NetworkTable, count);
    for (int i = 1; i <= count; ++i) Shared.NetworkTable[i].NetworkType = i == fido ? 4 : 2;
    Shared.NetworkNumber = current;
  }
  void SetUp() override {
    FidoTestFixture::SetUp();
    SetNetworks(3, 3, 3);
    // The loader only asks that net.1 exists and is not empty; its 9:9/9 must never show up as the
    // own address, which is read from net.3.
    WriteFile(Data("net.1"), "systemid=9:9/9\r\n");
  }
  void WriteNet3(const std::string& lines) { WriteFile(Data("net.3"), lines); }
};

// Holds everything the loader checks, a known front end and both archivers, and leaves out server,
// netdir2 and nodelist for tests to add or to find unchanged.
constexpr const char* kGoodNet3 =
    "systemid=1:100/200\r\nnetdir=C:\\NETMAIL\r\narchive=zip\r\nunarchive=ARJ\r\n"
    "frontend=FrontDoor 2.0\r\n";

TEST_F(FidoConfigTest, LoadsSettingsAndArchiverCommands) {
  WriteNet3(std::string(kGoodNet3) + "server=Main\r\nnetdir2=D:\\IN\r\nnodelist=NODELIST\r\n");
  // A stale number, to show that loading starts the numbering again at 0.
  Shared.Fido.LastMessageNumber = 17;
  LoadFidoConfiguration();
  struct Setting {
    const char* Name;
    std::string FidoData::*Setting;
    const char* Value;
  } settings[] = {
      {"OwnFidoAddress", &FidoData::OwnFidoAddress, "1:100/200"},
      {"NetmailDirectory", &FidoData::NetmailDirectory, "C:\\NETMAIL"},
      {"SavedNetmailDirectory", &FidoData::SavedNetmailDirectory, "C:\\NETMAIL"},
      {"SecondNetmailDirectory", &FidoData::SecondNetmailDirectory, "D:\\IN"},
      {"FidoServer", &FidoData::FidoServer, "Main"},
      {"NodelistSetting", &FidoData::NodelistSetting, "NODELIST"},
      {"FrontEnd", &FidoData::FrontEnd, "FrontDoor 2.0"},
      {"ArchiveMethod", &FidoData::ArchiveMethod, "ZIP"},
      {"UnarchiveMethod", &FidoData::UnarchiveMethod, "ARJ"},
      {"ArchiveCommand", &FidoData::ArchiveCommand, "PKZIP -M "},
      {"UnarchiveCommand", &FidoData::UnarchiveCommand, "ARJ E /C /Y "},
      {"ArchiveTestCommand", &FidoData::ArchiveTestCommand, "ARJ T "},
      {"ArchiveDeleteCommand", &FidoData::ArchiveDeleteCommand, "ARJ d "},
      {"ArchiveFailureText", &FidoData::ArchiveFailureText, "IS NOT AN ARJ ARCHIVE"},
  };
  for (const Setting& s : settings) {
    EXPECT_EQ(Shared.Fido.*s.Setting, s.Value) << s.Name;
  }
  EXPECT_EQ(Shared.Fido.LastMessageNumber, 0);
}

struct ArchiverCase {
  const char* Method;
  const char* Archive;
  const char* Unarchive;
  const char* Test;
  const char* Remove;
  const char* Failure;
};

class FidoArchiverTest : public FidoConfigTest, public testing::WithParamInterface<ArchiverCase> {};

TEST_P(FidoArchiverTest, PacksAndUnpacksWithTheNamedArchiver) {
  const ArchiverCase& c = GetParam();
  // Lines end in a line feed alone here, and the methods "pak" and "Arj" reach their table rows
  // only after being upper-cased.
  WriteNet3(std::string("systemid=1:1/1\nfrontend=standalone\narchive=") + c.Method +
            "\nunarchive=" + c.Method + "\n");
  LoadFidoConfiguration();
  EXPECT_EQ(Shared.Fido.ArchiveCommand, c.Archive);
  EXPECT_EQ(Shared.Fido.UnarchiveCommand, c.Unarchive);
  EXPECT_EQ(Shared.Fido.ArchiveTestCommand, c.Test);
  EXPECT_EQ(Shared.Fido.ArchiveDeleteCommand, c.Remove);
  EXPECT_EQ(Shared.Fido.ArchiveFailureText, c.Failure);
}

INSTANTIATE_TEST_SUITE_P(Methods, FidoArchiverTest,
                         testing::Values(ArchiverCase{"ZIP", "PKZIP -M ", "PKUNZIP -O ",
                                                      "PKUNZIP -t ", "PKZIP -d ", "ERROR IN ZIP"},
                                         ArchiverCase{"pak", "PAK M ", "PAK E /WA ", "PAK T ",
                                                      "PAK d ", "IS NOT AN ARCHIVE"},
                                         ArchiverCase{"Arj", "ARJ M ", "ARJ E /C /Y ", "ARJ T ",
                                                      "ARJ d ", "IS NOT AN ARJ ARCHIVE"},
                                         ArchiverCase{"LHA", "LHA M /M ", "LHA E /C /M ",
                                                      "LHA T /M ", "LHA d /M ", "NO FILE FOUND"}));

TEST_F(FidoConfigTest, KeysAreExactAndTheLastLineWins) {
  // None of the first three added lines changes the address: "SystemID" differs in case, "systemid
  // " has a blank before the sign, and the bare key has no sign at all. The later netdir and
  // frontend lines do replace the earlier ones.
  WriteNet3(std::string(kGoodNet3) +
            "SystemID=2:2/2\r\nsystemid = 3:3/3\r\nsystemid\r\nnetdir=  E:\\MAIL  \r\n"
            "frontend=my standalone setup\r\n");
  LoadFidoConfiguration();
  EXPECT_EQ(Shared.Fido.OwnFidoAddress, "1:100/200");
  EXPECT_EQ(Shared.Fido.NetmailDirectory, "  E:\\MAIL  ");  // the value is not trimmed
  EXPECT_EQ(Shared.Fido.FrontEnd, "my standalone setup");
}

TEST_F(FidoConfigTest, ValueIsEverythingAfterTheFirstEquals) {
  WriteNet3(std::string(kGoodNet3) + "server=a=b\r\n");
  LoadFidoConfiguration();
  EXPECT_EQ(Shared.Fido.FidoServer, "a=b");
}

TEST_F(FidoConfigTest, AbsentKeysKeepEarlierValues) {
  WriteNet3(kGoodNet3);
  // No line of kGoodNet3 sets the server, so the loader must leave this value as it was.
  Shared.Fido.FidoServer = "kept";
  LoadFidoConfiguration();
  EXPECT_EQ(Shared.Fido.FidoServer, "kept");
}

TEST_F(FidoConfigTest, NetworkCountIsTheHighestValidNetwork) {
  WriteNet3(kGoodNet3);
  SetNetworks(3, 3, 3);
  LoadFidoConfiguration();
  SetNetworks(3, 3, 4);
  TPURG_EXPECT_FATAL_LINE(LoadFidoConfiguration(),
                          "Fatal Error - NETWORKID does not specify a valid network");
  EXPECT_EQ(ReadFile(ScreenFile()).find("***"), std::string::npos);
}

struct FatalCase {
  const char* Name;
  int16_t Count, Fido, Current;
  const char* Net1;  // nullptr: no file
  const char* Net3;  // nullptr: no file
  const char* Message;
};

class FidoConfigFatalTest : public FidoConfigTest, public testing::WithParamInterface<FatalCase> {};

TEST_P(FidoConfigFatalTest, EndsWithTheFirstFailingCheck) {
  const FatalCase& c = GetParam();
  SetNetworks(c.Count, c.Fido, c.Current);
  // SetUp has already written net.1, so it has to go before a null Net1 can mean a missing file;
  // net.3 is not written there and needs no removal.
  std::filesystem::remove(Data("net.1"));
  if (c.Net1 != nullptr) WriteFile(Data("net.1"), c.Net1);
  if (c.Net3 != nullptr) WriteFile(Data("net.3"), c.Net3);
  TPURG_EXPECT_FATAL_LINE(LoadFidoConfiguration(), c.Message);
}

// A row may fail more than one check and then names the message of the earliest: the Binkley row
// has no unarchive line either, yet reports the front end. Numbers 0 and -1 are not above the
// count of 3, so they pass the first check and fail in the table lookup. "ZIP " keeps its blank
// and matches no method.
INSTANTIATE_TEST_SUITE_P(
    Checks, FidoConfigFatalTest,
    testing::Values(
        FatalCase{"NotValid", 2, 2, 3, "x=1", "", "NETWORKID does not specify a valid network"},
        FatalCase{"NotFido", 3, 2, 3, "x=1", kGoodNet3,
                  "NETWORKID does not specify a Fido network"},
        FatalCase{"NetworkZero", 3, 3, 0, "x=1", kGoodNet3,
                  "Fatal Error - NETWORKID does not specify a Fido network"},
        FatalCase{"Negative", 3, 3, -1, "x=1", kGoodNet3,
                  "Fatal Error - NETWORKID does not specify a Fido network"},
        FatalCase{"Net1Missing", 3, 3, 3, nullptr, kGoodNet3,
                  "*** Fatal Error - NET.1 missing ***"},
        FatalCase{"Net1Empty", 3, 3, 3, "", kGoodNet3, "*** Fatal Error - NET.1 missing ***"},
        FatalCase{"NetNMissing", 3, 3, 3, "x=1", nullptr, "*** Fatal Error - NET.3 missing ***"},
        FatalCase{"NetNEmpty", 3, 3, 3, "x=1", "", "*** Fatal Error - NET.3 missing ***"},
        FatalCase{"FrontEnd", 3, 3, 3, "x=1", "frontend=Binkley\r\narchive=ZIP\r\n",
                  "*** Fatal Error - Front End must be FrontDoor or Standalone ***"},
        FatalCase{"NoArchive", 3, 3, 3, "x=1", "frontend=FrontDoor\r\nunarchive=ZIP\r\n",
                  "*** Fatal Error - Archive method is not ZIP PAK ARJ LHA ***"},
        FatalCase{"ArchiveTrailingBlank", 3, 3, 3, "x=1",
                  "frontend=FrontDoor\r\narchive=ZIP \r\nunarchive=ZIP\r\n",
                  "*** Fatal Error - Archive method is not ZIP PAK ARJ LHA ***"},
        FatalCase{"Unarchive", 3, 3, 3, "x=1",
                  "frontend=FrontDoor\r\narchive=ZIP\r\nunarchive=RAR\r\n",
                  "*** Fatal Error - Unarchive method is not ZIP PAK ARJ LHA ***"}),
    [](const testing::TestParamInfo<FatalCase>& info) { return std::string(info.param.Name); });

// The missing-file message comes with a side effect: the check removes the empty file.
TEST_F(FidoConfigTest, EmptyConfigurationFilesAreDeleted) {
  WriteFile(Data("net.1"), "");
  TPURG_EXPECT_FATAL_LINE(LoadFidoConfiguration(), "*** Fatal Error - NET.1 missing ***");
  EXPECT_FALSE(Exists(Data("net.1")));
}

class AreaLinkListTest : public FidoTestFixture {};

TEST_F(AreaLinkListTest, TakesTheLineOfTheNetworkWithoutItsFirstWord) {
  WriteFile(Mail("ECHO.NET"), "3=ECHO 1:100/1 1:100/2\r\n13=OTHER 1:1/1\r\n");
  // Network 1 must not match the start of "13=", and 4 has no line; both give an empty list.
  struct Case {
    int16_t Network;
    const char* Links;
  } cases[] = {{3, "1:100/1 1:100/2"}, {13, "1:1/1"}, {4, ""}, {1, ""}};
  for (const Case& c : cases) {
    // Preset text shows that the result is replaced even when no links are found.
    std::string result = "old";
    // Blanks at the end of the area name are cut before ".NET" is added, so this opens ECHO.NET.
    AreaLinkList("ECHO    ", c.Network, result);
    EXPECT_EQ(result, c.Links) << c.Network;
  }
}

// Only the first blank after the tag is taken off: "B  2:2/2" leaves " 2:2/2" with one blank in
// front, while blanks at the end all go. A lone line feed is removed without ending the line, so
// "1:1/1" and "2=B" run together as "1:1/12=B" and network 2 has no line of its own.
TEST_F(AreaLinkListTest, LinesEndAtACrAndTheLinksAreTrimmedOnTheRight) {
  struct Case {
    const char* File;
    int16_t Network;
    const char* Links;
  } cases[] = {
      {"1=A 1:1/1\r\n2=B  2:2/2 2:2/3   \r3=C 3:3/3", 2, " 2:2/2 2:2/3"},
      {"1=A 1:1/1\r\n2=B  2:2/2 2:2/3   \r3=C 3:3/3", 3, "3:3/3"},  // no end at all
      {"1=A 1:1/1\r\n2=B  2:2/2 2:2/3   \r3=C 3:3/3", 1, "1:1/1"},
      {"1=A 1:1/1\n2=B 2:2/2\r\n", 2, ""},  // a line feed alone ends no line
      {"1=A 1:1/1\n2=B 2:2/2\r\n", 1, "1:1/12=B 2:2/2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << testing::PrintToString(c.File) << ", network " << c.Network);
    WriteFile(Mail("ECHO.NET"), c.File);
    std::string result = "old";
    AreaLinkList("ECHO", c.Network, result);
    EXPECT_EQ(result, c.Links);
  }
}

TEST_F(AreaLinkListTest, TagWithoutLinksGivesNoLinks) {
  WriteFile(Mail("ECHO.NET"), "3=ECHO\r\n");
  std::string result = "old";
  AreaLinkList("ECHO", 3, result);
  EXPECT_EQ(result, "");
}

TEST_F(AreaLinkListTest, MissingFileIsCreatedEmptyAndGivesNoLinks) {
  std::string result = "old";
  AreaLinkList("NOWHERE", 3, result);
  EXPECT_EQ(result, "");
  // Either case of the name will do, since the test does not fix how a new file is spelled on
  // disk.
  EXPECT_TRUE(Exists(Mail("nowhere.net")) || Exists(Mail("NOWHERE.NET")));
}

}  // namespace

}  // namespace tarn
