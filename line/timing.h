// Clock arithmetic, waits and date texts of the line procedures. The time of
// day is seconds since midnight; whole seconds are that rounded to the
// nearest second, halves to even.
#ifndef TARN_LINE_TIMING_H_
#define TARN_LINE_TIMING_H_

#include <cstdint>
#include <string>

namespace tarn {

// The time of day in whole seconds.
int32_t WholeSecondsOfDay();

// Seconds from start to now; a now before start is taken as after midnight.
int32_t ElapsedSeconds(const int32_t& now, const int32_t& start);
// Returns after n whole seconds of the clock (between n - 1 and n seconds of
// real time, as both readings are rounded); n of 0 or less returns at once.
// It sleeps in short steps between readings instead of spinning.
void WaitSeconds(const int16_t& n);
// "HH:MM" to minutes since midnight: the first two characters times 60 plus
// the last two.
int16_t MinutesOfDay(const std::string& text);
// "YYMMDD" of the system date.
std::string TodayYymmdd();
// The BBS's seconds count for time stamps.
int32_t TimeStamp();

}  // namespace tarn

#endif  // TARN_LINE_TIMING_H_
