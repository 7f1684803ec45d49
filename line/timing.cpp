#include "tarn/line/timing.h"

#include "tarn/general/text.h"
#include "tarn/pc/machine.h"
#include "tarn/platform/clock.h"

namespace tarn {

namespace {

// Between clock readings a wait sleeps this long: short against the rounding
// of whole seconds, long enough not to load the processor.
constexpr int kWaitStepMilliseconds = 20;

std::string TwoDigits(int n) {
  std::string text = std::to_string(n % 100);
  return text.size() < 2 ? "0" + text : text;
}

}  // namespace

int32_t WholeSecondsOfDay() {
  return RoundToInt32(platform::SecondsSinceMidnight());
}

int32_t ElapsedSeconds(const int32_t& now, const int32_t& start) {
  return now >= start ? now - start : now - start + 86400;
}

void WaitSeconds(const int16_t& n) {
  const int32_t start = WholeSecondsOfDay();
  while (true) {
    const int32_t now = WholeSecondsOfDay();
    if (ElapsedSeconds(now, start) >= n) return;
    pc::PcSleepMilliseconds(kWaitStepMilliseconds);
  }
}

int16_t MinutesOfDay(const std::string& text) {
  const std::string hours = text.substr(0, 2);
  const std::string minutes = text.size() >= 2 ? text.substr(text.size() - 2) : text;
  return RoundToInt16(ReadNumber(hours) * 60 + ReadNumber(minutes));
}

std::string TodayYymmdd() {
  const platform::LocalTime now = platform::CurrentLocalTime();
  return TwoDigits(now.Year) + TwoDigits(now.Month) + TwoDigits(now.Day);
}

int32_t TimeStamp() {
  const platform::LocalTime now = platform::CurrentLocalTime();
  // Every year counts 366 days and every February 29: the BBS's counts are
  // made this way, and the constant below belongs with them.
  static constexpr int kMonthDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  double s = 0;
  for (int year = 1970; year < now.Year; ++year) s += 31622400.0;
  for (int month = 1; month < now.Month && month <= 12; ++month)
    s += 86400.0 * kMonthDays[month - 1];
  s += 86400.0 * (now.Day - 1);
  s += now.Hour * 3600.0 + now.Minute * 60.0 + now.Second + now.Fraction;
  s += -1454900.0;
  return RoundToInt32(s);
}

}  // namespace tarn
