#include "tarn/purge/purge_decision.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "tarn/bbsdata/startup.h"
#include "tarn/general/calendar.h"

namespace tarn {

namespace {

constexpr int32_t kMin32 = std::numeric_limits<int32_t>::min();
constexpr int32_t kMax32 = std::numeric_limits<int32_t>::max();

const std::string kValues = " /NOTCALLED=365 /MAXSECURITY=10";

// The switches of a command tail as the start-up loader reads it.
SettingsReading Read(const std::string& tail) {
  return ReadPurgeSettings(ReadCommandTail(tail));
}

struct Accepted {
  std::string Tail;
  PurgeMode Mode;
  bool ListOnly;
  bool BackUp;
  int16_t MaxSecurity;
  int32_t NotCalled;
  std::vector<std::string> KeepFiles;
};

TEST(ReadPurgeSettingsTest, AcceptedForms) {
  using enum PurgeMode;
  const std::vector<Accepted> cases = {
      {"NETWORKID=1 /BATCH" + kValues, kBatch, false, false, 10, 365, {}},
      {"networkid=1 /batch /notcalled=365 /maxsecurity=10", kBatch, false, false, 10, 365, {}},
      {"NETWORKID=1 /INTERACTIVE" + kValues, kInteractive, false, false, 10, 365, {}},
      // Batch wins over interactive, in either order.
      {"/INTERACTIVE /BATCH" + kValues, kBatch, false, false, 10, 365, {}},
      {"/Batch /Interactive" + kValues, kBatch, false, false, 10, 365, {}},
      // A preview needs no mode and lists what a batch run would remove.
      {"/LIST" + kValues, kBatch, true, false, 10, 365, {}},
      {"/INTERACTIVE /LIST" + kValues, kBatch, true, false, 10, 365, {}},
      {"/BATCH /BACKUP" + kValues, kBatch, false, true, 10, 365, {}},
      // Joined values: the first one's text runs to the next blank, and its
      // number stops at the slash.
      {"/BATCH /MAXSECURITY=10/NOTCALLED=365", kBatch, false, false, 10, 365, {}},
      {"/BATCH /NOTCALLED=365/MAXSECURITY=10", kBatch, false, false, 10, 365, {}},
      {"/BATCH /MAXSECURITY=10/NOTCALLED=365/LIST", kBatch, true, false, 10, 365, {}},
      // The shared number rule: hexadecimal, octal, fractions rounded halves
      // to even, signs, gaps inside a number.
      {"/BATCH /NOTCALLED=&H16D /MAXSECURITY=&o12", kBatch, false, false, 10, 365, {}},
      {"/BATCH /NOTCALLED=2.5 /MAXSECURITY=3.5", kBatch, false, false, 4, 2, {}},
      {"/BATCH /NOTCALLED=-2.5 /MAXSECURITY=+7", kBatch, false, false, 7, -2, {}},
      {"/BATCH /NOTCALLED=3\t65 /MAXSECURITY=10", kBatch, false, false, 10, 365, {}},
      {"/BATCH /NOTCALLED=5. /MAXSECURITY=.5", kBatch, false, false, 0, 5, {}},
      {"/BATCH /NOTCALLED=-20 /MAXSECURITY=0", kBatch, false, false, 0, -20, {}},
      // The ends of the 16-bit and 32-bit ranges.
      {"/BATCH /NOTCALLED=2147483647 /MAXSECURITY=32767", kBatch, false, false, 32767, kMax32, {}},
      {"/BATCH /NOTCALLED=-2147483648 /MAXSECURITY=-32768",
       kBatch,
       false,
       false,
       -32768,
       kMin32,
       {}},
      {"/BATCH /NOTCALLED=2147483647.4 /MAXSECURITY=32767.4",
       kBatch,
       false,
       false,
       32767,
       kMax32,
       {}},
      {"/BATCH /NOTCALLED=-2147483648.5 /MAXSECURITY=-32768.5",
       kBatch,
       false,
       false,
       -32768,
       kMin32,
       {}},
      // A switch name followed by more letters stays that switch.
      {"/BATCH/LIST" + kValues, kBatch, true, false, 10, 365, {}},
      {"/BATCHES /BACKUPS" + kValues, kBatch, false, true, 10, 365, {}},
      {"/LISTING" + kValues, kBatch, true, false, 10, 365, {}},
      {"/NETWORKID=1 /BATCH" + kValues, kBatch, false, false, 10, 365, {}},
      // A repeat that says the same is no fault; a repeated number form either.
      {"/BATCH /NOTCALLED=365 /NOTCALLED=&H16D /MAXSECURITY=10 /MAXSECURITY=10.0",
       kBatch,
       false,
       false,
       10,
       365,
       {}},
      // The name after /KEEP= and /DRIVE= runs to the next blank, slashes and all.
      {"/BATCH /KEEP=a/LSIT" + kValues, kBatch, false, false, 10, 365, {"a/LSIT"}},
      {"/BATCH /DRIVE=D:/srv/LSIT" + kValues, kBatch, false, false, 10, 365, {}},
      // Words that do not begin with a slash are no switches.
      {"NETWORKID=1 /BATCH tonight" + kValues, kBatch, false, false, 10, 365, {}},
      // Keep files keep their letter case, may repeat, and their names
      // never read as switches.
      {"/BATCH /KEEP=Keep.TXT" + kValues, kBatch, false, false, 10, 365, {"Keep.TXT"}},
      {"/INTERACTIVE /keep=/srv/Batch/List.txt /KEEP=C:\\TARN\\STAFF.TXT" + kValues,
       kInteractive,
       false,
       false,
       10,
       365,
       {"/srv/Batch/List.txt", "C:\\TARN\\STAFF.TXT"}},
      {"/LIST" + kValues + " /KEEP=/x/NOTCALLED=1",
       kBatch,
       true,
       false,
       10,
       365,
       {"/x/NOTCALLED=1"}},
  };
  for (const Accepted& c : cases) {
    SCOPED_TRACE(c.Tail);
    const SettingsReading reading = Read(c.Tail);
    EXPECT_EQ(reading.Error, "");
    EXPECT_EQ(reading.Settings.Mode, c.Mode);
    EXPECT_EQ(reading.Settings.ListOnly, c.ListOnly);
    EXPECT_EQ(reading.Settings.BackUp, c.BackUp);
    EXPECT_EQ(reading.Settings.MaxSecurity, c.MaxSecurity);
    EXPECT_EQ(reading.Settings.NotCalledDays, c.NotCalled);
    EXPECT_EQ(reading.Settings.KeepFiles, c.KeepFiles);
  }
}

TEST(ReadPurgeSettingsTest, RefusedForms) {
  const std::string kMode = "*** Fatal Error - Requires /BATCH or /INTERACTIVE switch ***";
  const std::string kBoth = "*** Fatal Error - Requires /NOTCALLED=# and /MAXSECURITY=# ***";
  const std::string kSecurityRange =
      "*** Fatal Error - /MAXSECURITY= must lie between -32768 and 32767 ***";
  const std::string kDaysRange =
      "*** Fatal Error - /NOTCALLED= must lie between -2147483648 and 2147483647 ***";
  const std::string kDays = "*** Fatal Error - /NOTCALLED= value is not a number: ";
  const std::string kSecurity = "*** Fatal Error - /MAXSECURITY= value is not a number: ";
  const std::string kDaysEmpty = "*** Fatal Error - /NOTCALLED= value is empty ***";
  const std::string kSecurityEmpty = "*** Fatal Error - /MAXSECURITY= value is empty ***";
  const std::string kUnknown = "*** Fatal Error - Unknown switch ";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", kMode},
      {"NETWORKID=1" + kValues, kMode},
      // An unknown switch is named first, whatever else is wrong.
      {"NETWORKID=1 /BACH" + kValues, kUnknown + "/BACH ***"},
      {"NETWORKID=1 /LSIT /NOTCALLED=365 /MAXSECURITY=10", kUnknown + "/LSIT ***"},
      {"/BATCH /NOTCALLED=abc /LSIT /MAXSECURITY=10", kUnknown + "/LSIT ***"},
      {"/BATCH /NOTCALLED=99999999999 /MAXSECURITY=10 /X", kUnknown + "/X ***"},
      {"/LSIT", kUnknown + "/LSIT ***"},
      // Each /word counts, whatever surrounds it.
      {"/BATCH /NOTCALLED=365/LSIT /MAXSECURITY=10", kUnknown + "/LSIT ***"},
      {"/BATCH/BACKPU" + kValues, kUnknown + "/BACKPU ***"},
      {"/BATCH /MAXSECURITY=10/NOTCALLED=365/LSIT", kUnknown + "/LSIT ***"},
      {"/BATCH" + kValues + "/X", kUnknown + "/X ***"},
      {"/BATCH tonight/LSIT" + kValues, kUnknown + "/LSIT ***"},
      {"/BATCH //LIST" + kValues, kUnknown + "/ ***"},
      {"/BATCH", kBoth},
      {"/BATCH /NOTCALLED=1", kBoth},
      {"/BATCH /MAXSECURITY=1", kBoth},
      {"/BATCH /NOTCALLED 365 /MAXSECURITY=1", kUnknown + "/NOTCALLED ***"},
      // Range, then number, then repeats, each in tail-independent order.
      {"/BATCH /NOTCALLED=1 /MAXSECURITY=32768", kSecurityRange},
      {"/BATCH /NOTCALLED=1 /MAXSECURITY=32767.5", kSecurityRange},
      {"/BATCH /NOTCALLED=1 /MAXSECURITY=-32769", kSecurityRange},
      {"/BATCH /NOTCALLED=1 /MAXSECURITY=&HFFFF", kSecurityRange},
      {"/BATCH /NOTCALLED=2147483648 /MAXSECURITY=1", kDaysRange},
      {"/BATCH /NOTCALLED=-2147483649 /MAXSECURITY=1", kDaysRange},
      {"/BATCH /NOTCALLED=" + std::string(400, '9') + " /MAXSECURITY=1", kDaysRange},
      {"/BATCH /NOTCALLED=9999999999 /MAXSECURITY=abc", kDaysRange},
      {"/BATCH /NOTCALLED=abc /MAXSECURITY=10", kDays + "abc ***"},
      {"/BATCH /NOTCALLED=ABC /MAXSECURITY=10", kDays + "ABC ***"},
      {"/BATCH /NOTCALLED= /MAXSECURITY=10", kDaysEmpty},
      {"/BATCH /MAXSECURITY=10 /NOTCALLED=", kDaysEmpty},
      {"/BATCH /NOTCALLED=1,000 /MAXSECURITY=10", kDays + "1,000 ***"},
      {"/BATCH /NOTCALLED=30d /MAXSECURITY=10", kDays + "30d ***"},
      {"/BATCH /NOTCALLED=1E3 /MAXSECURITY=10", kDays + "1E3 ***"},
      {"/BATCH /NOTCALLED=1.2.3 /MAXSECURITY=10", kDays + "1.2.3 ***"},
      {"/BATCH /NOTCALLED=. /MAXSECURITY=10", kDays + ". ***"},
      {"/BATCH /NOTCALLED=- /MAXSECURITY=10", kDays + "- ***"},
      {"/BATCH /NOTCALLED=&H /MAXSECURITY=10", kDays + "&H ***"},
      {"/BATCH /NOTCALLED=&H1G /MAXSECURITY=10", kDays + "&H1G ***"},
      {"/BATCH /NOTCALLED=&O8 /MAXSECURITY=10", kDays + "&O8 ***"},
      {"/BATCH /NOTCALLED=-&H1F /MAXSECURITY=10", kDays + "-&H1F ***"},
      {"/BATCH /NOTCALLED=30\\ /MAXSECURITY=10", kDays + "30\\ ***"},
      {"/BATCH /MAXSECURITY= /NOTCALLED=365", kSecurityEmpty},
      {"/BATCH /MAXSECURITY=/NOTCALLED=365",
       kSecurityEmpty},  // joined, with no number before the next switch
      {"/BATCH /MAXSECURITY=ten /NOTCALLED=365", kSecurity + "ten ***"},
      {"/BATCH /MAXSECURITY=abc/NOTCALLED=365", kSecurity + "abc ***"},
      {"/BATCH /MAXSECURITY=1x/NOTCALLED=365", kSecurity + "1x ***"},
      {"/BATCH /MAXSECURITY=10/NOTCALLED=x", kDays + "x ***"},
      {"/BATCH /NOTCALLED=abc /MAXSECURITY=abc", kSecurity + "abc ***"},  // security first
      // Every occurrence is checked; a repeat must give the same value.
      {"/BATCH /NOTCALLED=1 /MAXSECURITY=10 /MAXSECURITY=99999", kSecurityRange},
      {"/BATCH" + kValues + " /NOTCALLED=abc", kDays + "abc ***"},
      {"/BATCH /NOTCALLED=365 /MAXSECURITY=10 /NOTCALLED=30",
       "*** Fatal Error - /NOTCALLED= given twice with different values: 365 and 30 ***"},
      {"/BATCH /MAXSECURITY=10/NOTCALLED=365 /maxsecurity=20",
       "*** Fatal Error - /MAXSECURITY= given twice with different values: 10 and 20 ***"},
      {"/BATCH /NOTCALLED=365 /NOTCALLED=30 /MAXSECURITY=10 /MAXSECURITY=9",
       "*** Fatal Error - /MAXSECURITY= given twice with different values: 10 and 9 ***"},
      {"/BATCH /NOTCALLED=30 /MAXSECURITY=10 /NOTCALLED=x", kDays + "x ***"},
      {"/BATCH /BACKPU" + kValues, kUnknown + "/BACKPU ***"},
      {"/BATCH /LSIT" + kValues, kUnknown + "/LSIT ***"},
      {"/batch /lsit" + kValues, kUnknown + "/lsit ***"},
      {"/BATCH" + kValues + " /NOTCALLED", kUnknown + "/NOTCALLED ***"},
      {"/BATCH" + kValues + " /", kUnknown + "/ ***"},
      {"/BATCH" + kValues + " /KEEP", kUnknown + "/KEEP ***"},
      {"/BATCH /LIST /BACKUP /X /Y" + kValues, kUnknown + "/X ***"},
      {"/BATCH /KEEP=" + kValues, "*** Fatal Error - /KEEP= needs a file name ***"},
      {"/BATCH /KEEP=a.txt" + kValues + " /KEEP=",
       "*** Fatal Error - /KEEP= needs a file name ***"},
  };
  for (const auto& [tail, error] : cases) {
    SCOPED_TRACE(tail);
    EXPECT_EQ(Read(tail).Error, error);
  }
}

TEST(ReadPurgeSettingsTest, ListOnlyIsKnownEvenWhenTheSwitchesAreRefused) {
  // The run opens no report for a preview, also when it is about to refuse.
  EXPECT_TRUE(Read("/LIST /NOTCALLED=abc /MAXSECURITY=1").Settings.ListOnly);
  EXPECT_TRUE(Read("/LIST").Settings.ListOnly);
  EXPECT_FALSE(Read("/BATCH /NOTCALLED=abc").Settings.ListOnly);
}

// The run reads its switches from the tail without its drive switches, so a
// host directory such as /srv/batch never reads as /BATCH nor as an unknown
// switch.
TEST(ReadPurgeSettingsTest, DriveSwitchesAreTakenOutFirst) {
  const SettingsReading reading =
      Read("NETWORKID=1 /DRIVE=D:/srv/batch/list /INTERACTIVE /drive=e:/Backup" + kValues);
  EXPECT_EQ(reading.Error, "");
  EXPECT_EQ(reading.Settings.Mode, PurgeMode::kInteractive);
  EXPECT_FALSE(reading.Settings.ListOnly);
  EXPECT_FALSE(reading.Settings.BackUp);
}

TEST(TailNamesNothingTest, OnlyWordsThatNameNothingTheProgramKnows) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"", true},
      {"hello world", true},
      {"/FOO -x", true},
      {"BATCH", true},
      {"/batch", false},
      {"networkid=1", false},
      {"/LSIT /NOTCALLED=5", false},
      {"/KEEP=x", false},
      {"/DRIVE=D:/srv", false},
  };
  for (const auto& [tail, nothing] : cases)
    EXPECT_EQ(TailNamesNothing(ReadCommandTail(tail)), nothing) << tail;
}

TEST(DaysSinceCallTest, ThirtyTwoBitDifference) {
  std::string day_form = "MM-DD-YYYY";
  const int32_t today = DayNumber("12-22-2026", day_form);
  std::string last_call_form = "YYMMDD";
  const int32_t never = DayNumber("      ", last_call_form);
  ASSERT_EQ(never, 0) << "a blank last call is day 0";
  struct Case {
    int32_t Today;
    int32_t LastCall;
    int32_t Days;
  };
  const std::vector<Case> cases = {
      {today, today, 0},
      {today, today - 400, 400},
      {today, today + 20, -20},  // a last call in the future
      {today, never, today},
      // At the ends of the range the difference wraps around 2^32.
      {kMax32, 0, kMax32},
      {kMax32, -1, kMin32},
      {kMin32, 1, kMax32},
      {kMax32, kMin32, -1},
      {kMin32, kMax32, 1},
      {0, kMin32, kMin32},
      {kMin32, kMin32, 0},
      {kMin32, 0, kMin32},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DaysSinceCall(c.Today, c.LastCall), c.Days) << c.Today << " - " << c.LastCall;
  }
}

TEST(UserQualifiesTest, BothLimitsWithEqualityQualifying) {
  struct Case {
    int16_t MaxSecurity;
    int32_t NotCalled;
    int16_t Security;
    int32_t Days;
    bool Qualifies;
  };
  constexpr int16_t kMin16 = std::numeric_limits<int16_t>::min();
  constexpr int16_t kMax16 = std::numeric_limits<int16_t>::max();
  const std::vector<Case> cases = {
      {10, 365, 10, 365, true},   // both limits exactly
      {10, 365, 11, 365, false},  // one level too high
      {10, 365, 10, 364, false},  // one day too recent
      {10, 365, 1, 46000, true},  // a blank last call
      // Security at and around 0: only levels above 0 are active users.
      {10, 0, 1, 0, true},
      {10, 0, 0, 5000, false},
      {10, kMin32, -1, 5000, false},
      {0, kMin32, 0, 5000, false},
      {0, 0, 1, 5000, false},
      {1, 0, 1, 5000, true},
      // The 16-bit limits.
      {kMax16, 0, kMax16, 0, true},
      {kMax16, 0, kMin16, 0, false},
      {kMin16, kMin32, 1, 0, false},
      {kMax16 - 1, 0, kMax16, 0, false},
      // Future dates give negative days: only a negative limit lets them in.
      {10, 0, 5, -20, false},
      {10, -20, 5, -20, true},
      {10, -21, 5, -20, true},
      {10, -19, 5, -20, false},
      // The 32-bit limits.
      {10, kMax32, 5, kMax32, true},
      {10, kMax32, 5, kMax32 - 1, false},
      {10, kMin32, 5, kMin32, true},
      {10, kMin32 + 1, 5, kMin32, false},
  };
  for (const Case& c : cases) {
    PurgeSettings settings;
    settings.MaxSecurity = c.MaxSecurity;
    settings.NotCalledDays = c.NotCalled;
    EXPECT_EQ(UserQualifies(settings, c.Security, c.Days), c.Qualifies)
        << "max " << c.MaxSecurity << " not called " << c.NotCalled << " security " << c.Security
        << " days " << c.Days;
  }
}

}  // namespace

}  // namespace tarn
