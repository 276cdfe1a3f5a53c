#include "console/calendar_clock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace tallimer {
namespace {

TEST(DateText, IsMonthDayYearWithLeadingZeros) {
  const struct {
    CalendarDate date;
    const char* text;
  } cases[] = {
      {{1993, 5, 17}, "05-17-1993"},  {{2000, 1, 1}, "01-01-2000"}, {{1999, 12, 31}, "12-31-1999"},
      {{2099, 12, 31}, "12-31-2099"}, {{1980, 1, 9}, "01-09-1980"}, {{2026, 10, 5}, "10-05-2026"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatDateText(c.date), c.text);
  }
}

// Sets TZ for one test and puts the old value back.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) saved_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ScopedTimeZone() {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> saved_;
};

// Days since 1 March of year 0, so that dates on either side of a month or year compare.
long dayNumber(const CalendarDate& date) {
  const int year = date.month <= 2 ? date.year - 1 : date.year;
  const int month = date.month <= 2 ? date.month + 12 : date.month;
  return 365L * year + year / 4 - year / 100 + year / 400 + (153 * (month - 3) + 2) / 5 + date.day;
}

TEST(SystemCalendarClock, ReadsTheLocalDateOfTheTimeZone) {
  SystemCalendarClock clock;
  CalendarDate west;
  CalendarDate east;
  {
    ScopedTimeZone zone("WST+12");
    west = clock.today();
  }
  {
    ScopedTimeZone zone("EST-14");
    east = clock.today();
  }
  // Twenty-six hours apart: the eastern date is always one or two days later.
  const long days = dayNumber(east) - dayNumber(west);
  EXPECT_GE(days, 1);
  EXPECT_LE(days, 2);
  EXPECT_GE(west.month, 1);
  EXPECT_LE(west.month, 12);
  EXPECT_GE(west.day, 1);
  EXPECT_LE(west.day, 31);
  EXPECT_GE(west.year, 2000);
}

}  // namespace
}  // namespace tallimer
