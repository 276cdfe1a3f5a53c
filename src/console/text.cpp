#include "console/text.h"

#include <algorithm>
#include <new>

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
    for (char& c : copy) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    }
    return copy;
  });
}

int compareText(std::string_view a, std::string_view b) {
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    const auto x = static_cast<unsigned char>(a[i]);
    const auto y = static_cast<unsigned char>(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

}  // namespace tallimer
