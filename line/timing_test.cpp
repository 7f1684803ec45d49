/*
 * Checks second counting, waiting, clock-text parsing and date stamps against fixed times. The
 * waiting tests run on a virtual clock that WaitSeconds moves forward, so they compare readings
 * taken before and after it, while the date tests only pin the current time. The fixture puts the
 * clocks back after each test.
 */
#include "tarn/line/timing.h"

#include <gtest/gtest.h>

#include "tarn/pc/machine.h"
#include "tarn/platform/clock.h"

namespace tarn {

namespace {

platform::LocalTime At(int year, int month, int day, int hour, int minute, int second,
                       double fraction = 0) {
  return platform::LocalTime{year, month, day, hour, minute, second, fraction};
}

class TimingTest : public ::testing::Test {
 protected:
  // The choice of clock is global, so one left in place would leak into whichever test runs next.
  void TearDown() override {
    pc::UseRealClock();
    platform::SetClockForTesting(std::nullopt);
  }
};

TEST_F(TimingTest, ElapsedSecondsWrapsAtMidnight) {
  // With Now below Start a day of 86400 seconds is added: 10 - 86395 + 86400 = 15.
  struct Case {
    int32_t Now, Start, Expected;
  } cases[] = {{10, 86395, 15}, {100, 40, 60}, {40, 40, 0}, {0, 86399, 1}};
  for (const Case& c : cases) {
    EXPECT_EQ(ElapsedSeconds(c.Now, c.Start), c.Expected) << c.Now << " " << c.Start;
  }
}

TEST_F(TimingTest, WaitSecondsLastsBetweenNMinusOneAndNSeconds) {
  // Start just after a rounding boundary and just before one: both ends of the range.
  for (double fraction : {0.5, 0.49}) {
    // Noon keeps the subtraction below away from midnight, where SecondsSinceMidnight starts again
    // at zero.
    pc::UseVirtualClock(At(2024, 5, 1, 12, 0, 0, fraction));
    const double before = platform::SecondsSinceMidnight();
    WaitSeconds(3);
    const double waited = platform::SecondsSinceMidnight() - before;
    EXPECT_GE(waited, 2.0) << fraction;
    EXPECT_LE(waited, 3.05) << fraction;
  }
}

TEST_F(TimingTest, WaitSecondsOfZeroOrLessReturnsAtOnce) {
  pc::UseVirtualClock(At(2024, 5, 1, 12, 0, 0, 0.3));
  const double before = platform::SecondsSinceMidnight();
  WaitSeconds(0);
  WaitSeconds(-5);
  EXPECT_DOUBLE_EQ(platform::SecondsSinceMidnight(), before);
}

TEST_F(TimingTest, WaitSecondsAcrossMidnight) {
  pc::UseVirtualClock(At(1999, 12, 31, 23, 59, 58, 0.7));
  // From 58.7, a wait of three to four seconds ends 1.7 to 2.7 seconds into the new year; the test
  // wants second 2.
  WaitSeconds(4);
  const platform::LocalTime now = platform::CurrentLocalTime();
  EXPECT_EQ(now.Year, 2000);
  EXPECT_EQ(now.Hour * 3600 + now.Minute * 60 + now.Second, 2);
}

TEST_F(TimingTest, MinutesOfDay) {
  EXPECT_EQ(MinutesOfDay("14:05"), 845);
  EXPECT_EQ(MinutesOfDay("00:00"), 0);
  EXPECT_EQ(MinutesOfDay("23:59"), 1439);
}

TEST_F(TimingTest, TodayYymmdd) {
  platform::SetClockForTesting(At(1999, 12, 31, 10, 0, 0));
  EXPECT_EQ(TodayYymmdd(), "991231");
  platform::SetClockForTesting(At(2005, 1, 7, 10, 0, 0));
  EXPECT_EQ(TodayYymmdd(), "050107");
}

TEST_F(TimingTest, TimeStampCountsLeapYearsEverywhere) {
  platform::SetClockForTesting(At(1993, 1, 7, 0, 0, 0));
  // A year counts 366 days, or 31622400 seconds: 23 years from 1970 plus 6 days, less 1454900,
  // give 726378700.
  EXPECT_EQ(TimeStamp(), 726378700);
  // March counts a 29-day February even in 1993; the time of day adds on, rounded.
  platform::SetClockForTesting(At(1993, 3, 1, 1, 0, 0, 0.5));
  EXPECT_EQ(TimeStamp(), 23 * 31622400 + (31 + 29) * 86400 + 3600 - 1454900);
  platform::SetClockForTesting(At(1993, 3, 1, 1, 0, 1, 0.5));
  // Half seconds go to the even neighbour: 3600.5 gave 3600 above, and 3601.5 gives 3602 here.
  EXPECT_EQ(TimeStamp(), 23 * 31622400 + (31 + 29) * 86400 + 3602 - 1454900);
}

}  // namespace

}  // namespace tarn
