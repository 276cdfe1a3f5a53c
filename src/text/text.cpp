#include "text/text.h"

#include <wctype.h>

#include <new>

#include "system/stop.h"
#include "text/unicode_locale.h"
#include "text/utf8.h"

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

// A character that rides on the one before it (no columns of its own) keeps
// its form: the one combining mark with a case (U+0345, whose upper case is the
// spacing U+0399) would otherwise leave its letter and take a column of its own.
char32_t upperUnicode(char32_t character, locale_t mapping) {
  if (libraryColumns(character) == 0) return character;
  return static_cast<char32_t>(towupper_l(static_cast<wint_t>(character), mapping));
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
    // Without C.UTF-8 only a to z change.
    const locale_t mapping = unicodeLocale();
    Text upper;
    upper.reserve(text.size());
    while (!text.empty()) {
      const Utf8Scan scan = scanUtf8(text);
      if (scan.status == ScanStatus::kComplete && mapping != static_cast<locale_t>(0)) {
        appendUtf8(upper, upperUnicode(scan.character, mapping));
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
