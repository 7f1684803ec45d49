// Calendar procedures. Day 1 is 1 January 1900.
#ifndef TPURG_GENERAL_CALENDAR_H_
#define TPURG_GENERAL_CALENDAR_H_

#include <cstdint>
#include <string>

// Forms "YYMMDD" and "MM-DD-YYYY"; `form` is upper-cased in place.
// A two-digit year of 80-99 is 19YY and of 00-79 is 20YY; a year field that
// is not two digits reads as the number rules give it (six blanks: day 0).
int32_t DayNumber(const std::string& date, std::string& form);
std::string WeekdayName(const std::string& date, std::string& form);
std::string MonthAbbreviation(int16_t month);

#endif  // TPURG_GENERAL_CALENDAR_H_
