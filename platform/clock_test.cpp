/*
 * Checks the clock's texts and arithmetic, its start from the environment, and the random
 * generator. The clock keeps its state in process-wide variables, so tests that fix it must
 * release it afterwards. Tests of the environment variable run in child processes and report
 * through exit codes. The random tests seed the generator first, which makes their results
 * repeatable.
 */
#include "tarn/platform/clock.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <cmath>
#include <regex>
#include <string>
#include <vector>

namespace tarn {

namespace platform {
namespace {

// Asks the system directly, bypassing the clock under test, to give an independent reference.
int SystemYear() {
  const time_t now = time(nullptr);
  tm t{};
  localtime_r(&now, &t);
  return t.tm_year + 1900;
}

class FixedClockTest : public ::testing::Test {
 protected:
  // A moment left fixed would be returned to later tests in this process, ahead of the environment
  // and the system clock.
  void TearDown() override { SetClockForTesting(std::nullopt); }
};

TEST_F(FixedClockTest, TextsAndSecondsOfTheMoment) {
  struct Case {
    LocalTime Now;
    const char* Date;
    const char* Time;
    double Seconds;
  };
  // The first case gives 9 * 3600 + 5 * 60 + 3 + 0.25 = 32703.25. The dates differ, so DateText
  // must replace its cached text each time.
  const std::vector<Case> cases = {
      {{1993, 1, 7, 9, 5, 3, 0.25}, "01-07-1993", "09:05:03", 32703.25},
      {{2026, 12, 22, 0, 0, 0, 0.0}, "12-22-2026", "00:00:00", 0.0},
      {{2000, 2, 29, 23, 59, 59, 0.5}, "02-29-2000", "23:59:59", 86399.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Date);
    SetClockForTesting(c.Now);
    EXPECT_EQ(DateText(), c.Date);
    EXPECT_EQ(TimeText(), c.Time);
    EXPECT_DOUBLE_EQ(SecondsSinceMidnight(), c.Seconds);
  }
}

TEST_F(FixedClockTest, RealClockComesBack) {
  SetClockForTesting(LocalTime{1993, 1, 7, 9, 5, 3, 0});
  SetClockForTesting(std::nullopt);
  EXPECT_TRUE(std::regex_match(DateText(), std::regex(R"((0[1-9]|1[0-2])-[0-3]\d-\d{4})")));
  EXPECT_TRUE(std::regex_match(TimeText(), std::regex(R"([0-2]\d:[0-5]\d:[0-6]\d)")));
  const double s = SecondsSinceMidnight();
  EXPECT_GE(s, 0.0);
  // A leap second, 23:59:60 and its fraction, still lies below this bound.
  EXPECT_LT(s, 86401.0);
  EXPECT_EQ(CurrentLocalTime().Year, SystemYear());
}

// The environment variable is read at the first reading of the clock, so each
// case runs in a fresh copy of the test program.
class ClockEnvironmentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The threadsafe style executes the binary again; a merely forked child would inherit
    // EnvironmentRead already set by an earlier test and ignore the variable.
    SavedStyle = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
  }
  void TearDown() override { GTEST_FLAG_SET(death_test_style, SavedStyle); }
  std::string SavedStyle;
};

// Starts at the given moment and runs on: waiting for the next day ends.
TEST_F(ClockEnvironmentTest, GivenMomentRunsOnLikeAClock) {
  // Exit code 1 means wrong starting texts, 2 a clock that stands still, 3 a wrong moment after
  // midnight.
  EXPECT_EXIT(
      {
        setenv("TPURG_TEST_NOW", "2024-02-29 23:59:59", 1);
        if (DateText() != "02-29-2024" || TimeText() != "23:59:59") exit(1);
        timespec start{};
        clock_gettime(CLOCK_MONOTONIC, &start);
        LocalTime now = CurrentLocalTime();
        while (now.Day == 29) {
          timespec t{};
          clock_gettime(CLOCK_MONOTONIC, &t);
          if (t.tv_sec - start.tv_sec > 10) exit(2);  // it never moved
          SleepMilliseconds(10);
          now = CurrentLocalTime();
        }
        exit(now.Year == 2024 && now.Month == 3 && now.Day == 1 && now.Hour == 0 &&
                     now.Minute == 0 && now.Second == 0
                 ? 0
                 : 3);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(ClockEnvironmentTest, MalformedMomentLeavesTheRealClock) {
  // In order: no fields parse; 30 February normalises to 1 March, so the day differs; hour 25 is
  // out of range; the trailing text makes sscanf return 7 instead of 6.
  for (const char* text :
       {"yesterday", "2024-02-30 10:00:00", "2024-02-01 25:00:00", "2024-02-01 10:00:00 extra"}) {
    SCOPED_TRACE(text);
    EXPECT_EXIT(
        {
          setenv("TPURG_TEST_NOW", text, 1);
          exit(CurrentLocalTime().Year == SystemYear() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

TEST(RandomTest, SameSeedSameNumbers) {
  std::vector<double> first, second;
  SeedRandom(14);
  for (int i = 0; i < 100; ++i) first.push_back(RandomNumber());
  SeedRandom(14);
  for (int i = 0; i < 100; ++i) second.push_back(RandomNumber());
  EXPECT_EQ(first, second);
  SeedRandom(21);
  EXPECT_NE(RandomNumber(), first[0]) << "neighbouring seeds of two lines must differ";
}

TEST(RandomTest, FractionsSpreadOverZeroToOne) {
  SeedRandom(7);
  int buckets[10] = {};
  for (int i = 0; i < 10000; ++i) {
    const double r = RandomNumber();
    ASSERT_GE(r, 0.0);
    // Must stop the test here, since 1.0 would index past the last bucket.
    ASSERT_LT(r, 1.0);
    ++buckets[static_cast<int>(r * 10)];
  }
  // An even spread puts about 1000 in each bucket; 15 percent either way is allowed.
  for (const int count : buckets) {
    EXPECT_GT(count, 850);
    EXPECT_LT(count, 1150);
  }
}

}  // namespace
}  // namespace platform

}  // namespace tarn
