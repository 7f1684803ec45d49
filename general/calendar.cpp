#include "tarn/general/calendar.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "tarn/general/text.h"

namespace tarn {

namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

std::string Part(const std::string& text, size_t from, size_t count) {
  return from < text.size() ? text.substr(from, count) : std::string();
}

std::string RightPart(const std::string& text, size_t count) {
  return count < text.size() ? text.substr(text.size() - count) : text;
}

// Stored dates hold only two year digits; the years 80-99 are the 1900s and
// 00-79 the 2000s. A year field that is not two digits keeps the "19" in
// front and reads by the number rules (six blanks give day 0).
std::string CenturyFor(const std::string& date) {
  if (date.size() >= 2 && IsDigit(date[0]) && IsDigit(date[1]) && date[0] < '8') return "20";
  return "19";
}

// Year, month, day order, eight characters for a well-formed date.
std::string WorkText(const std::string& date, DateForm form) {
  switch (form) {
    case DateForm::kYymmdd:
      return CenturyFor(date) + date;
    case DateForm::kMmDdYyyy:
      return RightPart(date, 4) + Part(date, 0, 2) + Part(date, 3, 2);
    case DateForm::kNone:
      break;
  }
  return std::string();
}

bool IsLeapYear(int64_t year) {
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

// Leap years among 1 .. year, for year >= 0.
int64_t LeapYearsUpTo(int64_t year) {
  return year / 4 - year / 100 + year / 400;
}

// The days of the years 1900 .. year - 1; nothing for a year of 1900 or less.
int64_t DaysOfWholeYears(int64_t year) {
  if (year <= 1900) return 0;
  return 365 * (year - 1900) + LeapYearsUpTo(year - 1) - LeapYearsUpTo(1899);
}

// The days of the months 1 .. month - 1 of `year`. Month numbers beyond 12
// count as long as February, like every number outside the two tables.
int64_t DaysOfWholeMonths(int64_t month, int64_t year) {
  static const int kBeforeMonth[13] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};
  if (month <= 1) return 0;
  const int64_t february = IsLeapYear(year) ? 29 : 28;
  const int64_t passed = month - 1;  // months the count runs through
  const int64_t in_table = passed < 12 ? passed : 12;
  int64_t days = kBeforeMonth[in_table];
  if (in_table >= 2) days += february - 28;
  if (passed > 12) days += (passed - 12) * february;
  return days;
}

}  // namespace

// No part of the date is checked: a day beyond its month simply adds more
// days. A count beyond the 32-bit range gives the nearest end of the range.
DateForm DateFormNamed(const std::string& form) {
  const std::string upper = UpperCase(form);
  if (upper == "YYMMDD") return DateForm::kYymmdd;
  if (upper == "MM-DD-YYYY") return DateForm::kMmDdYyyy;
  return DateForm::kNone;
}

// The number of the digits text[from .. from + count - 1].
int64_t DigitsValue(const std::string& text, size_t from, size_t count) {
  int64_t value = 0;
  for (size_t i = from; i < from + count; ++i) value = value * 10 + (text[i] - '0');
  return value;
}

int32_t DayNumber(const std::string& date, DateForm form) {
  const std::string work = WorkText(date, form);
  int64_t year, month, day;
  // Eight digits, as every well-formed date gives: read as the number rules
  // would read them, without their generality (a purge reads one per user).
  if (work.size() == 8 && std::all_of(work.begin(), work.end(), IsDigit)) {
    year = DigitsValue(work, 0, 4);
    month = DigitsValue(work, 4, 2);
    day = DigitsValue(work, 6, 2);
  } else {
    year = RoundToInt32(ReadNumber(Part(work, 0, 4)));
    month = RoundToInt32(ReadNumber(Part(work, 4, 2)));
    day = RoundToInt32(ReadNumber(RightPart(work, 2)));
  }
  const int64_t count = DaysOfWholeYears(year) + DaysOfWholeMonths(month, year) + day;
  if (count > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (count < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(count);
}

// Day 1 was a Monday. The remainder keeps the sign of the day number, and a
// negative one names no day.
int32_t DayNumber(const std::string& date, std::string& form) {
  form = UpperCase(form);
  return DayNumber(date, DateFormNamed(form));
}

std::string WeekdayName(const std::string& date, DateForm form) {
  static const char* const kNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  const int32_t remainder = DayNumber(date, form) % 7;
  return remainder >= 0 ? kNames[remainder] : "";
}

std::string WeekdayName(const std::string& date, std::string& form) {
  form = UpperCase(form);
  return WeekdayName(date, DateFormNamed(form));
}

std::string MonthAbbreviation(int16_t month) {
  static const char* const kNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  return month >= 1 && month <= 12 ? kNames[month - 1] : "";
}

}  // namespace tarn
