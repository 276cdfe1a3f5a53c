/*
 * Reads the system's local date and writes a date as text from two-digit groups.
 */
#include "console/calendar_clock.h"

#include <ctime>

namespace tallimer {

CalendarDate SystemCalendarClock::today() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return CalendarDate{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

Text formatDateText(const CalendarDate& date) {
  auto twoDigits = [](int value, Text& out) {
    out += static_cast<char>('0' + value / 10 % 10);
    out += static_cast<char>('0' + value % 10);
  };
  Text out;
  twoDigits(date.month, out);
  out += '-';
  twoDigits(date.day, out);
  out += '-';
  // The year goes out as two pairs: for 1993 the first call writes 19, the second only 93.
  twoDigits(date.year / 100, out);
  twoDigits(date.year, out);
  return out;
}

}  // namespace tallimer
