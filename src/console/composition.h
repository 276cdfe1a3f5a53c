#pragma once
// Unicode's canonical composition (NFC) of the text the display shows, so that
// a letter and a combining mark that have a precomposed character become that
// one character, in one cell on every terminal (the Linux console and st cannot
// put a mark on the cell before it). Display work only: what is saved, and what
// redirected output gets, keeps the characters as typed.

#include <string>
#include <string_view>

namespace tallimer {

// `characters` (code points of U+0000 to U+10FFFF, no surrogates) composed to
// NFC by utf8proc (libutf8proc.so.2), which is loaded at the first call and
// never unloaded: a run whose names hold no mark maps no library for it.
// Without the library, the characters as they are; marks then ride on the
// letter before them, as any mark without a precomposed form does.
std::u32string composeCanonically(std::u32string_view characters);

}  // namespace tallimer
