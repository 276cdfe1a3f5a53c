#pragma once
// The C library's C.UTF-8 locale, for character classes and case only: never
// the user's locale, and never made current with setlocale, which is
// process-wide while the playback thread runs.

#include <locale.h>

namespace tallimer {

// Made once; null when the system lacks C.UTF-8.
locale_t unicodeLocale();

// The columns a terminal gives `character`, from the C library's wcwidth in
// C.UTF-8, made current on this thread only for the call. Debian 12's glibc
// 2.36 generates it from Unicode 14.0.0 (EastAsianWidth.txt for the wide
// ones, the general categories for the zero-width ones). -1 where it gives
// none, and for every character without C.UTF-8. The display's width is built
// on it, and upperUnicodeText keeps a character of 0 columns as it is.
int libraryColumns(char32_t character);

}  // namespace tallimer
