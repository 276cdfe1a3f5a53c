#pragma once
// The system date, read anew at every use.

#include "text/text.h"

namespace tallimer {

struct CalendarDate {
  int year = 0;
  int month = 0;  // 1 to 12
  int day = 0;    // 1 to 31
};

class CalendarClock {
 public:
  virtual ~CalendarClock() = default;
  virtual CalendarDate today() = 0;
};

// The local date (TZ honoured).
class SystemCalendarClock final : public CalendarClock {
 public:
  CalendarDate today() override;
};

// "MM-DD-YYYY", with leading zeros.
Text formatDateText(const CalendarDate& date);

}  // namespace tallimer
