/*
 * Composes text to NFC through utf8proc, opened at run time with dlopen. The first call looks up
 * two functions, and a static keeps the outcome, failure included, for the rest of the process.
 * The text then goes through as UTF-8, is decomposed into a buffer of code points and composed in
 * that same buffer. Any failure gives the characters back unchanged.
 */
#include "console/composition.h"

#include <dlfcn.h>
#include <utf8proc.h>

#include <optional>
#include <vector>

#include "text/utf8.h"

namespace tallimer {
namespace {

struct Utf8proc {
  decltype(&utf8proc_decompose) decompose;
  decltype(&utf8proc_normalize_utf32) normalize;
};

template <typename Function>
Function symbol(void* library, const char* name) {
  return reinterpret_cast<Function>(dlsym(library, name));
}

// Loaded once, on the first text that needs it; null without the library.
const Utf8proc* utf8proc() {
  static const std::optional<Utf8proc> loaded = []() -> std::optional<Utf8proc> {
    void* library = dlopen("libutf8proc.so.2", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return std::nullopt;
    const Utf8proc functions{
        symbol<decltype(&utf8proc_decompose)>(library, "utf8proc_decompose"),
        symbol<decltype(&utf8proc_normalize_utf32)>(library, "utf8proc_normalize_utf32")};
    // Both or neither, so a caller with a non-null result can call either pointer.
    if (!functions.decompose || !functions.normalize) return std::nullopt;
    return functions;
  }();
  return loaded ? &*loaded : nullptr;
}

}  // namespace

std::u32string composeCanonically(std::u32string_view characters) {
  const Utf8proc* library = utf8proc();
  if (library == nullptr || characters.empty()) return std::u32string(characters);
  // The library decomposes and orders the marks from UTF-8, then composes.
  std::string utf8;
  for (const char32_t character : characters) appendUtf8(utf8, character);
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(utf8.data());
  const auto length = static_cast<utf8proc_ssize_t>(utf8.size());
  constexpr auto kNfc = static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE);
  // A first guess of the room: 501 characters get 1010 places, and a decomposition to 1501 code
  // points takes the second pass below.
  std::vector<utf8proc_int32_t> buffer(characters.size() * 2 + 8);
  utf8proc_ssize_t count = library->decompose(bytes, length, buffer.data(),
                                              static_cast<utf8proc_ssize_t>(buffer.size()), kNfc);
  if (count > static_cast<utf8proc_ssize_t>(buffer.size())) {
    // The decomposition needs more room: the size it asked for.
    buffer.resize(static_cast<std::size_t>(count));
    count = library->decompose(bytes, length, buffer.data(), count, kNfc);
  }
  // A negative count is an error code and skips this step; otherwise composing shortens the text
  // in place and returns its new length.
  if (count >= 0) count = library->normalize(buffer.data(), count, kNfc);
  if (count < 0) return std::u32string(characters);
  return std::u32string(buffer.begin(), buffer.begin() + count);
}

}  // namespace tallimer
