// Calendar procedures. Day 1 is 1 January 1900.
#ifndef TARN_GENERAL_CALENDAR_H_
#define TARN_GENERAL_CALENDAR_H_

#include <cstdint>
#include <string>

namespace tarn {

// The date forms the calendar reads. Any other form text names no form, and
// its dates read as day 0.
enum class DateForm { kYymmdd, kMmDdYyyy, kNone };

// "YYMMDD" or "MM-DD-YYYY" in any letter case; anything else is kNone.
DateForm DateFormNamed(const std::string& form);

// A two-digit year of 80-99 is 19YY and of 00-79 is 20YY; a year field that
// is not two digits reads as the number rules give it (six blanks: day 0).
int32_t DayNumber(const std::string& date, DateForm form);
std::string WeekdayName(const std::string& date, DateForm form);

// The same for calling programs that name the form as text; `form` is
// upper-cased in place.
int32_t DayNumber(const std::string& date, std::string& form);
std::string WeekdayName(const std::string& date, std::string& form);
std::string MonthAbbreviation(int16_t month);

}  // namespace tarn

#endif  // TARN_GENERAL_CALENDAR_H_
