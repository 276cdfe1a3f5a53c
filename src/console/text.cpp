#include "console/text.h"

#include <locale.h>
#include <wctype.h>

#include <new>

#include "console/display_text.h"
#include "system/stop.h"

namespace tallimer {
namespace {

// A text that cannot be given room is out of string space, not out of memory.
template <typename Make>
Text newText(Make&& make) {
  try {
    return make();
  } catch (const std::bad_alloc&) {
    stopWithError(kOutOfStringSpace);
  }
}

char upperAscii(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
}

// The always-present C.UTF-8 locale, for its case mapping only: never the
// user's locale, and no setlocale, which is process-wide while the playback
// thread runs. Null if the system lacks it; then only a to z change.
locale_t unicodeCaseMapping() {
  static const locale_t mapping = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return mapping;
}

}  // namespace

Text midText(std::string_view text, std::int16_t start, std::int16_t count) {
  if (start < 1 || count < 0) stopWithError(kIllegalFunctionCall);
  const std::size_t from = static_cast<std::size_t>(start) - 1;
  if (from >= text.size()) return Text();
  return newText([&] { return Text(text.substr(from, static_cast<std::size_t>(count))); });
}

Text leftText(std::string_view text, std::int16_t count) {
  if (count < 0) stopWithError(kIllegalFunctionCall);
  return newText([&] { return Text(text.substr(0, static_cast<std::size_t>(count))); });
}

Text upperText(std::string_view text) {
  return newText([&] {
    Text copy(text);
    for (char& c : copy) c = upperAscii(c);
    return copy;
  });
}

Text upperUnicodeText(std::string_view text) {
  return newText([&] {
    const locale_t mapping = unicodeCaseMapping();
    Text upper;
    upper.reserve(text.size());
    while (!text.empty()) {
      const Utf8Scan scan = scanUtf8(text);
      if (scan.status == ScanStatus::kComplete && mapping != static_cast<locale_t>(0)) {
        appendUtf8(upper, static_cast<char32_t>(towupper_l(scan.character, mapping)));
        text.remove_prefix(scan.length);
      } else {
        // ASCII, a byte that is not valid UTF-8, or no case mapping at hand.
        upper += upperAscii(text.front());
        text.remove_prefix(1);
      }
    }
    return upper;
  });
}

int compareText(std::string_view a, std::string_view b) {
  // char_traits<char> compares the codes as unsigned char, a prefix as the smaller.
  return a.compare(b);
}

}  // namespace tallimer
