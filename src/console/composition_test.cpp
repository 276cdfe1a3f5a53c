#include "console/composition.h"

#include <gtest/gtest.h>

namespace tallimer {
namespace {

TEST(Composition, ComposesToNfcThroughTheLibrary) {
  const struct {
    const char* name;
    std::u32string characters;
    std::u32string composed;
  } cases[] = {
      {"nothing", U"", U""},
      {"composed already", U"Caf\u00E9", U"Caf\u00E9"},
      {"a letter and its accent", U"CAFE\u0301", U"CAF\u00C9"},
      {"two marks, ordered, on one letter", U"a\u0302\u0323", U"\u1EAD"},
      {"no precomposed form", U"q\u0303", U"q\u0303"},
      {"a mark with nothing before it", U"\u0301x", U"\u0301x"},
      {"a syllable of jamo", U"\u1100\u1161\u11A8", U"\uAC01"},
      {"the largest code point", U"\U0010FFFD\u0301", U"\U0010FFFD\u0301"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(composeCanonically(c.characters), c.composed) << c.name;
  }
}

TEST(Composition, ALongTextNeedsMoreRoomAndGetsIt) {
  // Each precomposed letter with a mark decomposes to three code points here
  // (U+1EA5: a, circumflex, acute), more than the first guess of room.
  const std::u32string letters(500, U'\u1EA5');
  std::u32string decomposed;
  for (int i = 0; i < 500; ++i) decomposed += U"a\u0302\u0301";
  EXPECT_EQ(composeCanonically(letters + U"\u0301"), letters + U"\u0301");
  EXPECT_EQ(composeCanonically(decomposed), letters);
}

}  // namespace
}  // namespace tallimer
