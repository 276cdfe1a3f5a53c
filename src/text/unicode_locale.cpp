/*
 * Finds a character's column width by switching the calling thread to a shared C.UTF-8 handle and
 * back.
 */
#include "text/unicode_locale.h"

#include <wchar.h>

namespace tallimer {

locale_t unicodeLocale() {
  // A failed newlocale is kept as null and not tried again.
  static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return locale;
}

int libraryColumns(char32_t character) {
  const locale_t unicode = unicodeLocale();
  if (unicode == static_cast<locale_t>(0) || character > 0x10FFFF) return -1;
  const locale_t previous = uselocale(unicode);
  const int columns = wcwidth(static_cast<wchar_t>(character));
  uselocale(previous);
  return columns;
}

}  // namespace tallimer
