#pragma once
// Turns the bytes a terminal sends for keystrokes into the key texts that
// pollKey returns: one character for an ordinary key, code 0 and a PC scan code
// for an extended key. A fixed table; no terminfo.

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "text/text.h"

namespace tallimer {

// How long a lone Esc waits for the rest of a sequence before it counts as the Esc key.
inline constexpr std::int64_t kEscapeTimeoutMs = 25;

struct Keystroke {
  Text text;  // empty for a keystroke that gives no key (an unknown sequence, an unmapped key)
  friend bool operator==(const Keystroke&, const Keystroke&) = default;
};

class KeyDecoder {
 public:
  // Adds bytes read from the terminal at time `nowMs` (any monotonic milliseconds).
  void feed(std::string_view bytes, std::int64_t nowMs);
  // The oldest complete keystroke, if any; a lone Esc completes once
  // kEscapeTimeoutMs have passed since its arrival with nothing after it.
  std::optional<Keystroke> take(std::int64_t nowMs);
  // Whether take(nowMs) would give a keystroke: then no more bytes are needed for the next one.
  bool keystrokeReady(std::int64_t nowMs) const;
  // When take() could next complete a pending partial sequence, if one is pending;
  // a time already past while a complete keystroke waits to be taken.
  std::optional<std::int64_t> deadline() const;

 private:
  void decodeCompleteKeystrokes();
  void resolveTimedOutSequence(std::int64_t nowMs);

  std::deque<Keystroke> ready_;      // decoded, oldest first
  std::string pending_;              // the start of a sequence that is not complete yet
  std::int64_t pendingSinceMs_ = 0;  // when the latest byte arrived
};

}  // namespace tallimer
