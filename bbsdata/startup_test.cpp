#include "bbsdata/startup.h"

#include <gtest/gtest.h>

namespace tarn {

TEST(Startup, DriveSwitchesAreTakenOutOfTheTailOtherSwitchesAreSoughtIn) {
  struct Case {
    const char* tail;
    const char* expected;
  } cases[] = {
      {"NETWORKID=1 /DRIVE=D:/SRV/BATCH /INTERACTIVE", "NETWORKID=1  /INTERACTIVE"},
      {"/DRIVE=E:/X/LIST", ""},
      {"/BATCH /DRIVE=D:/A /DRIVE=E:/B /LIST", "/BATCH   /LIST"},
      {"NETWORKID=2", "NETWORKID=2"},
  };
  for (const Case& c : cases) EXPECT_EQ(TailWithoutDriveSwitches(c.tail), c.expected) << c.tail;
}

}  // namespace tarn
