/*
 * Checks the calendar with tables of chosen dates and with long sweeps against independent counts.
 * The tables fix day numbers for sound dates and for malformed fields, which are read without any
 * check. One sweep compares each day from 1900 to 2099 with std::chrono; the other compares with
 * plain loops over years and months, and so also reaches month numbers and years that no real date
 * has. Day and Weekday carry the table rows and both sweeps through the overloads that take the
 * form as text.
 */
#include "tarn/general/calendar.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace tarn {

namespace {

using std::string;
namespace chr = std::chrono;

// The text overload upper-cases its argument through a non-const reference, so a literal or a
// const table row cannot be passed directly. The copy takes the change and is dropped.
int32_t Day(const string& date, const string& form) {
  string f = form;
  return DayNumber(date, f);
}

string Weekday(const string& date, const string& form) {
  string f = form;
  return WeekdayName(date, f);
}

struct DayCase {
  string Date;
  string Form;
  int32_t Day;
};

// The years 1900 .. 1992 hold 33968 days.
constexpr int32_t kBefore1993 = 33968;

TEST(DayNumberTest, KnownDates) {
  // 930107 is read as 1993: the 93 years from 1900 give 93 * 365 + 23 leap days = 33968, no month
  // has passed, and day 7 makes 33975.
  const std::vector<DayCase> cases = {
      {"01-01-1900", "MM-DD-YYYY", 1},
      {"03-01-1900", "MM-DD-YYYY", 60},  // 1900 is not a leap year
      {"930107", "YYMMDD", 33975},
      {"01-07-1993", "MM-DD-YYYY", 33975},
      {"991231", "YYMMDD", 36524},
      {"000301", "YYMMDD", 36585},  // 2000, a leap year
      {"03-01-2000", "MM-DD-YYYY", 36585},
      {"02-29-2024", "MM-DD-YYYY", 45350},
      {"240229", "YYMMDD", 45350},
      {"000105", "YYMMDD", 36529},
      {"800101", "YYMMDD", 29220},  // the oldest year of the two-digit window
      {"12-31-1979", "MM-DD-YYYY", 29219},
      {"791231", "YYMMDD", 65744},  // the newest: 2079
      {"12-31-2079", "MM-DD-YYYY", 65744},
      {"930107", "unknown", 0},
      {"930107", "", 0},
      {"930107", "MMDDYY", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Day(c.Date, c.Form), c.Day) << c.Date << " " << c.Form;
  }
  // The span crosses a year end: 22 days left in October, then 30, 31 and 7 make 90.
  EXPECT_EQ(Day("930107", "YYMMDD") - Day("921009", "YYMMDD"), 90);
}

TEST(DayNumberTest, FieldsAreReadByTheNumberRulesUnchecked) {
  // With the century in front, 93-1-7 becomes 1993-1-7: month -1 adds no days and day -7 is
  // subtracted. 929901 passes 98 months: the first 12 give 366 days in leap year 1992, the other
  // 86 count 29 days each.
  const std::vector<DayCase> cases = {
      {"      ", "YYMMDD", 0},                           // year 19, month 0, day 0
      {" 30107", "YYMMDD", 7},                           // year "19 3" is 193
      {"9 0107", "YYMMDD", 7},                           // year "199 " is 199
      {"ab0107", "YYMMDD", 7},                           // year 19
      {"9", "YYMMDD", 99},                               // "199": no month, day "99"
      {"93-1-7", "YYMMDD", kBefore1993 - 7},             // month -1, day -7
      {"931301", "YYMMDD", kBefore1993 + 365 + 1},       // months 1-12 passed
      {"931401", "YYMMDD", kBefore1993 + 365 + 28 + 1},  // month 13 is as long as February
      {"929901", "YYMMDD", kBefore1993 - 366 + 366 + 86 * 29 + 1},  // 1992 is a leap year
      {"930140", "YYMMDD", kBefore1993 + 40},       // a day beyond its month adds on
      {"93.501", "YYMMDD", kBefore1993 + 1},        // month 0.5 is stored as 0
      {"01-07-1993xx", "MM-DD-YYYY", 7},            // the year is the last 4: "93xx"
      {"1-7-1993", "MM-DD-YYYY", kBefore1993 - 1},  // month "1-", day "-1"
      {"01--5-1900", "MM-DD-YYYY", -5},
      {"", "MM-DD-YYYY", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Day(c.Date, c.Form), c.Day) << "'" << c.Date << "' " << c.Form;
  }
}

TEST(DayNumberTest, TheFormIsUpperCasedInTheCallersVariable) {
  const std::vector<std::pair<string, string>> forms = {
      {"yymmdd", "YYMMDD"}, {"mm-dd-yyyy", "MM-DD-YYYY"}, {"Other", "OTHER"}};
  for (const auto& [given, upper] : forms) {
    string form = given;
    DayNumber("930107", form);
    EXPECT_EQ(form, upper);
    // The first call has already upper-cased the variable; without this reset the next check would
    // pass even if WeekdayName left the form alone.
    form = given;
    WeekdayName("930107", form);
    EXPECT_EQ(form, upper);
  }
  string form = "yymmdd";
  EXPECT_EQ(DayNumber("930107", form), 33975);
}

// The text form and the typed form name the same reading, and a form text the
// calendar does not know reads every date as day 0.
TEST(DayNumberTest, TheTypedFormReadsAsItsText) {
  const std::vector<std::tuple<string, DateForm, string>> cases = {
      {"YYMMDD", DateForm::kYymmdd, "930107"},
      {"mm-dd-Yyyy", DateForm::kMmDdYyyy, "01-07-1993"},
      {"DD.MM.YY", DateForm::kNone, "07.01.93"}};
  for (const auto& [text, typed, date] : cases) {
    EXPECT_EQ(DateFormNamed(text), typed) << text;
    string form = text;
    EXPECT_EQ(DayNumber(date, typed), DayNumber(date, form)) << text;
    form = text;
    EXPECT_EQ(WeekdayName(date, typed), WeekdayName(date, form)) << text;
  }
  EXPECT_EQ(DayNumber("01-07-1993", DateForm::kMmDdYyyy), 33975);
  EXPECT_EQ(DayNumber("07.01.93", DateForm::kNone), 0);
}

TEST(WeekdayNameTest, NamesAndTheSignOfTheRemainder) {
  // The name comes from the day number modulo 7, with 0 as Sunday: 33975 leaves 4, a Thursday. In
  // C++ the remainder keeps the sign, so -5 leaves -5 and gives an empty name, while -7 leaves 0.
  const std::vector<std::tuple<string, string, string>> cases = {
      {"930107", "YYMMDD", "Thu"},         {"01-07-1900", "MM-DD-YYYY", "Sun"},  // day 7
      {"01-01-1900", "MM-DD-YYYY", "Mon"}, {"      ", "YYMMDD", "Sun"},          // day 0
      {"01--5-1900", "MM-DD-YYYY", ""},                                          // day -5
      {"01--7-1900", "MM-DD-YYYY", "Sun"},  // -7 leaves no remainder
      {"930107", "other", "Sun"},           // day 0
  };
  for (const auto& [date, form, name] : cases) {
    EXPECT_EQ(Weekday(date, form), name) << date << " " << form;
  }
}

// Sunday comes first because c_encoding numbers the weekdays from 0 for Sunday.
const char* const kWeekdays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

TEST(CalendarTest, AgreesWithTheStandardCalendarFrom1900To2099) {
  const chr::sys_days day_one = chr::sys_days{chr::year{1900} / 1 / 1};
  for (chr::sys_days d = day_one; d <= chr::sys_days{chr::year{2099} / 12 / 31};
       d += chr::days{1}) {
    const chr::year_month_day ymd{d};
    const int year = static_cast<int>(ymd.year());
    const unsigned month = static_cast<unsigned>(ymd.month());
    const unsigned day = static_cast<unsigned>(ymd.day());
    // The difference is 0 on 1 January 1900, which is day 1, hence the added one.
    const int32_t expected = static_cast<int32_t>((d - day_one).count()) + 1;
    const string weekday = kWeekdays[chr::weekday{d}.c_encoding()];
    char long_form[16];
    std::snprintf(long_form, sizeof long_form, "%02u-%02u-%04d", month, day, year);
    // ASSERT ends the test at the first wrong day; one fault could otherwise print a message for
    // each of some 73000 days.
    ASSERT_EQ(Day(long_form, "MM-DD-YYYY"), expected) << long_form;
    ASSERT_EQ(Weekday(long_form, "MM-DD-YYYY"), weekday) << long_form;
    // Two year digits can name only these hundred years; 1979 would be written 79 and read as
    // 2079.
    if (year >= 1980 && year <= 2079) {
      char short_form[16];
      std::snprintf(short_form, sizeof short_form, "%02d%02u%02u", year % 100, month, day);
      ASSERT_EQ(Day(short_form, "YYMMDD"), expected) << short_form;
      ASSERT_EQ(Weekday(short_form, "yymmdd"), weekday) << short_form;
    }
  }
}

// The count as it reads: year by year from 1900, month by month.
int64_t YearsByLoop(int64_t year) {
  int64_t count = 0;
  // A year of 1900 or less never enters the loop and counts 0, the same floor that DayNumber
  // keeps.
  for (int64_t y = 1900; y <= year - 1; ++y) {
    count += (y % 4 == 0 && (y % 100 != 0 || y % 400 == 0)) ? 366 : 365;
  }
  return count;
}

int64_t MonthsByLoop(int64_t month, int64_t year) {
  const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
  int64_t count = 0;
  // Months below 2 add nothing. A month number past 12 falls to the last branch and counts as a
  // February: month 14 of 1993 gives 365 + 28 = 393 days.
  for (int64_t m = 1; m <= month - 1; ++m) {
    if (m == 1 || m == 3 || m == 5 || m == 7 || m == 8 || m == 10 || m == 12) {
      count += 31;
    } else if (m == 4 || m == 6 || m == 9 || m == 11) {
      count += 30;
    } else {
      count += leap ? 29 : 28;
    }
  }
  return count;
}

TEST(CalendarTest, CountsLikeTheYearAndMonthLoopsForEveryFourDigitYear) {
  // The values lie around the edges of the month table: none passed, February passed or not,
  // exactly twelve passed, and well beyond.
  const std::vector<int> months = {-9, -1, 0, 1, 2, 3, 6, 12, 13, 14, 15, 50, 99};
  // From -999 to 9999 the year prints as exactly four characters, sign included, so it fills the
  // year field that DayNumber cuts from the end of the text. Negative years and months hold a
  // minus sign and so take the number rules instead of the all-digits path.
  for (int year = -999; year <= 9999; ++year) {
    const int64_t years = YearsByLoop(year);
    for (const int month : months) {
      char date[16];
      std::snprintf(date, sizeof date, "%02d-07-%04d", month, year);
      ASSERT_EQ(Day(date, "MM-DD-YYYY"), years + MonthsByLoop(month, year) + 7) << date;
    }
  }
}

TEST(MonthAbbreviationTest, ByExactNumber) {
  const std::vector<string> names = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (int16_t m = 1; m <= 12; ++m) EXPECT_EQ(MonthAbbreviation(m), names[m - 1]);
  // Numbers outside 1 to 12, up to both ends of int16_t, must give an empty text and not index the
  // table of names.
  for (const int16_t m : {0, 13, -1, 32767, -32768}) EXPECT_EQ(MonthAbbreviation(m), "") << m;
}

}  // namespace

}  // namespace tarn
