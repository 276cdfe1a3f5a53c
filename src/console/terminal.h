#pragma once
// The platform under the console: standard input and output, the terminal's
// modes and size. The console's logic is tested against a fake of this.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tallimer {

struct TerminalSize {
  int rows = 25;
  int columns = 80;
};

enum class ReadStatus { kData, kNothingYet, kEndOfInput };

struct ReadResult {
  ReadStatus status = ReadStatus::kNothingYet;
  std::size_t count = 0;
};

class Terminal {
 public:
  virtual ~Terminal() = default;

  virtual bool stdoutIsTerminal() const = 0;
  virtual bool stdinIsTerminal() const = 0;
  // The size of the terminal on standard output, if it is one.
  virtual std::optional<TerminalSize> size() const = 0;

  // Raw mode on standard input (no echo, no signals, no flow control), without
  // flushing what was typed ahead; the settings found are kept for handBack.
  virtual void takeOver() = 0;
  // Puts back the settings found by takeOver (no effect before it).
  virtual void handBack() = 0;

  // Writes to standard output; a failure is ignored.
  virtual void write(std::string_view bytes) = 0;
  // Reads up to `capacity` bytes from standard input, waiting up to `timeoutMs`
  // for the first (0: no wait, negative: as long as it takes).
  virtual ReadResult read(char* buffer, std::size_t capacity, int timeoutMs) = 0;
  // Discards what has been typed and not yet read.
  virtual void discardTypeAhead() = 0;
  // Sounds the bell on the terminal, never into redirected output.
  virtual void ringBell() = 0;
  // Monotonic milliseconds, for the key decoder's Esc deadline.
  virtual std::int64_t nowMs() const = 0;
  // Sleeps; the pause before the key wait uses it.
  virtual void pauseMs(int milliseconds) = 0;
  // Bytes that a fatal signal writes before it puts the settings back, so that
  // the terminal is handed back even when the program is killed.
  virtual void setSignalHandBack(std::string_view bytes) = 0;
};

}  // namespace tallimer
