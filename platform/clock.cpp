// The system clock and the pseudo-random generator.
//
// For end-to-end tests of the program, TPURG_TEST_NOW="YYYY-MM-DD HH:MM:SS"
// sets the moment the clock starts from. It is read once, at the first
// reading of the clock, and from then on the clock runs on with the real time
// that has passed, so anything that waits for the clock to move (the trace
// log's search for a free name) still comes to an end. The given moment is
// counted without time zone or daylight saving, so it reads back exactly as
// written.
#include "tarn/platform/clock.h"

#include <time.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tarn/platform/host_calls.h"

namespace tarn {

namespace platform {

namespace {

struct ClockState {
  std::optional<LocalTime> Fixed;  // SetClockForTesting
  bool EnvironmentRead = false;
  bool EnvironmentSet = false;
  time_t EnvironmentStart = 0;  // the given moment, counted as UTC
  timespec MonotonicStart{};    // when it was read
};

ClockState clock_state;

double MonotonicSeconds(const timespec& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

LocalTime FromTm(const tm& t, double fraction) {
  return LocalTime{t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                   t.tm_min,         t.tm_sec,     fraction};
}

// "YYYY-MM-DD HH:MM:SS", nothing else; anything else leaves the real clock.
bool ParseMoment(const char* text, time_t* moment) {
  int year, month, day, hour, minute, second;
  char rest;
  if (std::sscanf(text, "%4d-%2d-%2d %2d:%2d:%2d%c", &year, &month, &day, &hour, &minute, &second,
                  &rest) != 6) {
    return false;
  }
  if (year < 1900 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 ||
      minute < 0 || minute > 59 || second < 0 || second > 59) {
    return false;
  }
  tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  *moment = timegm(&t);
  tm back{};
  gmtime_r(moment, &back);
  return back.tm_mday == day;  // 31 April and the like are refused
}

void ReadEnvironmentOnce() {
  if (clock_state.EnvironmentRead) return;
  clock_state.EnvironmentRead = true;
  const char* text = std::getenv("TPURG_TEST_NOW");
  if (text == nullptr || !ParseMoment(text, &clock_state.EnvironmentStart)) return;
  clock_state.EnvironmentSet = true;
  Host.clock_gettime(CLOCK_MONOTONIC, &clock_state.MonotonicStart);
}

// SplitMix64: a 64-bit counter stepped by the golden ratio and mixed; small
// and fast, and seeds that differ by little still give unrelated sequences.
uint64_t random_state = 0;

uint64_t NextRandom() {
  random_state += 0x9E3779B97F4A7C15ULL;
  uint64_t z = random_state;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

}  // namespace

LocalTime CurrentLocalTime() {
  if (clock_state.Fixed) return *clock_state.Fixed;
  ReadEnvironmentOnce();
  if (clock_state.EnvironmentSet) {
    timespec now{};
    Host.clock_gettime(CLOCK_MONOTONIC, &now);
    double elapsed = MonotonicSeconds(now) - MonotonicSeconds(clock_state.MonotonicStart);
    if (elapsed < 0) elapsed = 0;
    const double whole = std::floor(elapsed);
    const time_t moment = clock_state.EnvironmentStart + static_cast<time_t>(whole);
    tm t{};
    gmtime_r(&moment, &t);
    return FromTm(t, elapsed - whole);
  }
  timespec now{};
  Host.clock_gettime(CLOCK_REALTIME, &now);
  // The purge asks for the date once per user record, thousands of times a
  // second: the calendar is worked out again only when the second changes.
  static time_t converted_second = -1;
  static tm t{};
  if (now.tv_sec != converted_second) {
    localtime_r(&now.tv_sec, &t);
    converted_second = now.tv_sec;
  }
  return FromTm(t, static_cast<double>(now.tv_nsec) / 1e9);
}

std::string DateText() {
  // The purge asks for the date once per user record; the text is only
  // formatted again when the day has changed.
  static int year = -1, month = -1, day = -1;
  static std::string text;
  const LocalTime now = CurrentLocalTime();
  if (now.Year != year || now.Month != month || now.Day != day) {
    char formatted[16];
    std::snprintf(formatted, sizeof formatted, "%02d-%02d-%04d", now.Month % 100, now.Day % 100,
                  now.Year % 10000);
    text = formatted;
    year = now.Year;
    month = now.Month;
    day = now.Day;
  }
  return text;
}

std::string TimeText() {
  const LocalTime now = CurrentLocalTime();
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", now.Hour % 100, now.Minute % 100,
                now.Second % 100);
  return text;
}

double SecondsSinceMidnight() {
  const LocalTime now = CurrentLocalTime();
  return now.Hour * 3600.0 + now.Minute * 60.0 + now.Second + now.Fraction;
}

// A fixed clock stands still; nullopt goes back to the clock the program
// started with (TPURG_TEST_NOW when set, else the system's).
void SetClockForTesting(std::optional<LocalTime> now) {
  clock_state.Fixed = now;
}

void SeedRandom(uint32_t seed) {
  random_state = seed;
}

double RandomNumber() {
  // The top 53 bits make a double in [0, 1) with every step equally likely.
  return static_cast<double>(NextRandom() >> 11) * (1.0 / 9007199254740992.0);
}

void SleepMilliseconds(int milliseconds) {
  if (milliseconds <= 0) return;
  timespec left{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000L};
  // Woken early by a signal, it sleeps what is left.
  Retried([&] { return Host.nanosleep(&left, &left); });
}

}  // namespace platform

}  // namespace tarn
