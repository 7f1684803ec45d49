// DayNumber and WeekdayName on any date and form text, and on real dates
// against the standard library's calendar.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tarn/general/calendar.h"
#include "tarn/general/text.h"

using namespace tarn;

// The sanitizer runtime calls this for its defaults; halting on the first report makes undefined
// behaviour fail the run.
extern "C" const char* __ubsan_default_options() {
  return "halt_on_error=1:print_stacktrace=1";
}

namespace {

// Day 0 is 31 December 1899, so 1 January 1900 is day 1.
constexpr std::chrono::sys_days kDayZero = std::chrono::year{1899} / 12 / 31;

int32_t ExpectedDayNumber(int year, unsigned month, unsigned day) {
  const std::chrono::sys_days date = std::chrono::year{year} / month / day;
  return static_cast<int32_t>((date - kDayZero).count());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string date(reinterpret_cast<const char*>(data + 1), size - 1);
  static const char* const kForms[] = {"YYMMDD", "yymmdd", "MM-DD-YYYY", "mm-dd-yyyy"};
  // First bytes below 200 pick a known form; the rest take the form from the date text itself, so
  // 203 gives its first 3 bytes.
  std::string form = data[0] < 200 ? kForms[data[0] % 4] : date.substr(0, data[0] - 200);
  const std::string form_given = form;
  (void)DayNumber(date, form);
  // DayNumber changes the caller's form to upper case, so a form passed to it is not reusable as
  // given.
  if (form != UpperCase(form_given)) std::abort();
  std::string weekday_form = form_given;
  (void)WeekdayName(date, weekday_form);
  (void)MonthAbbreviation(static_cast<int16_t>(data[0] - 100));

  // A real date from the bytes, written both ways.
  if (size >= 5) {
    // The shift binds before the OR, so two bytes give 0 to 8099 and years 1900 to 9999, which
    // always fit four digits.
    const int year = 1900 + (data[1] | data[2] << 8) % 8100;
    const unsigned month = 1 + data[3] % 12;
    const std::chrono::year_month_day_last last{std::chrono::year{year} / month /
                                                std::chrono::last};
    // The remainder by the month's length keeps the day real, 29 February in leap years included.
    const unsigned day = 1 + data[4] % static_cast<unsigned>(last.day());
    char long_form[16], short_form[8];
    std::snprintf(long_form, sizeof long_form, "%02u-%02u-%04d", month, day, year);
    std::string f = "MM-DD-YYYY";
    if (DayNumber(long_form, f) != ExpectedDayNumber(year, month, day)) std::abort();
    const std::chrono::weekday weekday{
        std::chrono::sys_days{std::chrono::year{year} / month / day}};
    static const char* const kNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    // Set again because the call above may have altered it.
    f = "MM-DD-YYYY";
    // c_encoding counts from Sunday as 0, matching the order of kNames.
    if (WeekdayName(long_form, f) != kNames[weekday.c_encoding()]) std::abort();
    // Two-digit years: 80-99 are 19YY, 00-79 are 20YY.
    const int yy = year % 100;
    // The century can differ from the long date's: 1979 is written 79 and expected as 2079, while
    // 1985 stays 1985.
    const int short_year = yy >= 80 ? 1900 + yy : 2000 + yy;
    if (std::chrono::year{short_year} / month / day != std::chrono::year_month_day{}) {
      std::snprintf(short_form, sizeof short_form, "%02d%02u%02u", yy, month, day);
      f = "YYMMDD";
      const std::chrono::year_month_day ymd{std::chrono::year{short_year},
                                            std::chrono::month{month}, std::chrono::day{day}};
      if (ymd.ok() && DayNumber(short_form, f) != ExpectedDayNumber(short_year, month, day)) {
        std::abort();
      }
    }
  }
  return 0;
}
