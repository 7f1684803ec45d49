#include "tarn/bbsdata/startup.h"

#include <gtest/gtest.h>

#include <vector>

namespace tarn {

// The tail is read once into the forms its readers need: the switch searches
// see it upper-cased without its drive switches, whose values keep their
// letter case, and the text at a place found in the upper-cased form is the
// typed text at the same place.
TEST(Startup, DriveSwitchesAreTakenOutOfTheTailOtherSwitchesAreSoughtIn) {
  struct Case {
    const char* Tail;
    const char* Typed;
    std::vector<std::string> Drives;
  } cases[] = {
      {"NETWORKID=1 /DRIVE=D:/SRV/BATCH /INTERACTIVE",
       "NETWORKID=1  /INTERACTIVE",
       {"D:/SRV/BATCH"}},
      {"/DRIVE=E:/X/LIST", "", {"E:/X/LIST"}},
      {"/BATCH /drive=D:/a /DRIVE=E:/B /List", "/BATCH   /List", {"D:/a", "E:/B"}},
      {"NETWORKID=2", "NETWORKID=2", {}},
      {"   networkid=2 /Keep=Names.txt", "networkid=2 /Keep=Names.txt", {}},
      {"/DRIVE=D:/srv/drive=e:/x", "", {"D:/srv/drive=e:/x", "e:/x"}},
      {"/DRIVE=", "", {""}},
  };
  for (const Case& c : cases) {
    const CommandTailText read = ReadCommandTail(c.Tail);
    EXPECT_EQ(read.AsTyped, c.Tail);
    EXPECT_EQ(read.Typed, c.Typed) << c.Tail;
    ASSERT_EQ(read.Upper.size(), read.Typed.size()) << c.Tail;
    for (size_t i = 0; i < read.Typed.size(); ++i) {
      const char t = read.Typed[i];
      EXPECT_EQ(read.Upper[i], t >= 'a' && t <= 'z' ? t - 'a' + 'A' : t) << c.Tail;
    }
    EXPECT_EQ(read.DriveValues, c.Drives) << c.Tail;
  }
}

TEST(Startup, TheArgumentsAreJoinedBySingleBlanks) {
  char program[] = "tpurg", first[] = "networkid=1", empty[] = "", last[] = "/batch";
  char* argv[] = {program, first, empty, last, nullptr};
  SetCommandTail(4, argv);
  EXPECT_EQ(Shared.CommandTail.AsTyped, "networkid=1  /batch");
  EXPECT_EQ(Shared.CommandTail.Upper, "NETWORKID=1  /BATCH");
  Shared.CommandTail = CommandTailText{};
}

}  // namespace tarn
