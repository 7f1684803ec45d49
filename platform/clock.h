// The system clock and the pseudo-random generator.
#ifndef TARN_PLATFORM_CLOCK_H_
#define TARN_PLATFORM_CLOCK_H_

#include <cstdint>
#include <optional>
#include <string>

namespace tarn {

namespace platform {

struct LocalTime {
  int Year, Month, Day;  // 1-based month and day
  int Hour, Minute, Second;
  double Fraction;  // of the current second, 0 <= Fraction < 1
};

LocalTime CurrentLocalTime();
std::string DateText();         // "MM-DD-YYYY"
std::string TimeText();         // "HH:MM:SS"
double SecondsSinceMidnight();  // with the fraction

// Fixes the clock for tests (nullopt gives the real clock back). The
// environment variable TPURG_TEST_NOW="YYYY-MM-DD HH:MM:SS" does the same for
// end-to-end tests of the binary.
void SetClockForTesting(std::optional<LocalTime> now);

// Pseudo-random numbers in [0, 1) with a settable seed.
void SeedRandom(uint32_t seed);
double RandomNumber();

// Sleeps without spinning the processor.
void SleepMilliseconds(int milliseconds);

}  // namespace platform

}  // namespace tarn

#endif  // TARN_PLATFORM_CLOCK_H_
