// The key decoder on arbitrary terminal bytes, read in arbitrary pieces at
// arbitrary times: it never crashes, every take() that gives a keystroke uses
// up input, nothing stays pending once the Esc wait is over, the way the bytes
// are cut into reads does not change the keys, and afterwards a known key
// still decodes as itself.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/key_decoder.h"

namespace {

using tallimer::kEscapeTimeoutMs;
using tallimer::KeyDecoder;
using tallimer::Keystroke;
using tallimer::Text;

void require(bool condition) {
  if (!condition) std::abort();
}

// Nothing, one character, or code 0 and a scan code.
void checkKeystroke(const Keystroke& key) {
  require(key.text.size() <= 2);
  if (key.text.size() == 2) require(key.text[0] == '\0' && key.text[1] != '\0');
}

struct Read {
  std::string_view bytes;
  std::int64_t gapMs;  // since the read before
};

// Each read is led by one byte: its length (1 to 8) and the pause before it,
// long enough now and then for a pending Esc to run out.
std::vector<Read> readsOf(const std::uint8_t* data, std::size_t size) {
  std::vector<Read> reads;
  std::size_t position = 0;
  while (position < size) {
    const std::uint8_t lead = data[position++];
    const std::size_t length = std::min<std::size_t>((lead & 7u) + 1, size - position);
    reads.push_back({std::string_view(reinterpret_cast<const char*>(data + position), length),
                     static_cast<std::int64_t>(lead >> 3) * 2});
    position += length;
  }
  return reads;
}

// Every keystroke ready at `nowMs`; each uses at least one byte, so never more than were fed.
void takeReady(KeyDecoder& decoder, std::int64_t nowMs, std::size_t bytesFed,
               std::vector<Text>& keys) {
  while (std::optional<Keystroke> key = decoder.take(nowMs)) {
    checkKeystroke(*key);
    keys.push_back(key->text);
    require(keys.size() <= bytesFed);
  }
}

std::vector<Text> decodeTimed(const std::vector<Read>& reads) {
  KeyDecoder decoder;
  std::vector<Text> keys;
  std::int64_t nowMs = 0;
  std::size_t bytesFed = 0;
  for (const Read& read : reads) {
    nowMs += read.gapMs;
    decoder.feed(read.bytes, nowMs);
    bytesFed += read.bytes.size();
    takeReady(decoder, nowMs, bytesFed, keys);
    // With nothing ready, only a partial sequence may wait, and never past its Esc wait.
    if (const std::optional<std::int64_t> deadline = decoder.deadline()) {
      require(*deadline > nowMs && *deadline <= nowMs + kEscapeTimeoutMs);
    }
  }
  nowMs += kEscapeTimeoutMs;
  takeReady(decoder, nowMs, bytesFed, keys);
  require(!decoder.deadline().has_value());
  require(!decoder.take(nowMs + 1000).has_value());

  // The decoder is not wedged: a cursor key afterwards is exactly that key.
  decoder.feed("\x1b[A", nowMs);
  const std::optional<Keystroke> up = decoder.take(nowMs);
  require(up.has_value() && up->text == Text("\0\x48", 2));
  require(!decoder.take(nowMs).has_value());
  return keys;
}

// All reads at the same moment: the keys must not depend on where the reads were cut.
std::vector<Text> decodeAtOnce(const std::vector<Read>& reads, bool oneRead) {
  KeyDecoder decoder;
  std::vector<Text> keys;
  std::size_t bytesFed = 0;
  if (oneRead) {
    std::string whole;
    for (const Read& read : reads) whole.append(read.bytes);
    decoder.feed(whole, 0);
    bytesFed = whole.size();
  } else {
    for (const Read& read : reads) {
      decoder.feed(read.bytes, 0);
      bytesFed += read.bytes.size();
      takeReady(decoder, 0, bytesFed, keys);
    }
  }
  takeReady(decoder, kEscapeTimeoutMs, bytesFed, keys);
  require(!decoder.deadline().has_value());
  return keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<Read> reads = readsOf(data, size);
  decodeTimed(reads);
  require(decodeAtOnce(reads, false) == decodeAtOnce(reads, true));
  return 0;
}
