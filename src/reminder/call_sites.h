#pragma once
// The fixed position of every call in the reminder logic that can fail, shown
// by the error report after " at address ". Stable from build to build, and
// listed for the user in the README and the manual page: call_sites_test
// fails when those lists and this table differ.

#include "system/stop.h"

namespace tallimer::site {

// The run
inline constexpr CallPosition kPlaceCursor{0x0001, 0x0010};
// Loading the list
inline constexpr CallPosition kLoadOpen{0x0002, 0x0010};
inline constexpr CallPosition kLoadMonth{0x0002, 0x0020};
inline constexpr CallPosition kLoadName{0x0002, 0x0030};
inline constexpr CallPosition kLoadDueDay{0x0002, 0x0040};
inline constexpr CallPosition kLoadPaidFlag{0x0002, 0x0050};
// Saving the list
inline constexpr CallPosition kSaveOpen{0x0003, 0x0010};
inline constexpr CallPosition kSaveEntry{0x0003, 0x0030};
inline constexpr CallPosition kSaveClose{0x0003, 0x0040};
// The rollover and due check
inline constexpr CallPosition kTodayDay{0x0004, 0x0010};
inline constexpr CallPosition kTodayMonth{0x0004, 0x0020};
inline constexpr CallPosition kDueDay{0x0004, 0x0030};
inline constexpr CallPosition kPaidFlagCopy{0x0004, 0x0040};
// The payment prompt
inline constexpr CallPosition kAlertTune{0x0005, 0x0010};
inline constexpr CallPosition kBillNameCopy{0x0005, 0x0020};
inline constexpr CallPosition kAnswerKey{0x0005, 0x0030};

}  // namespace tallimer::site
