#include "console/text.h"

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
  // char_traits<char> compares the codes as unsigned char, a prefix as the smaller.
  return a.compare(b);
}

}  // namespace tallimer
