#pragma once
// The platform under the console: standard input and output, the terminal's
// modes and size. The console's logic is tested against a fake of this.

#include <cstddef>
#include <optional>
#include <string_view>

#include "system/bell.h"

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

// What happened to the terminal from outside since the console last looked.
struct TerminalEvents {
  bool resized = false;        // the size may have changed
  bool stopRequested = false;  // a stop from outside: hand the terminal back, then stop
  bool continued = false;      // the process went on after a stop it did not ask for
  bool any() const { return resized || stopRequested || continued; }
};

// Its bell (ringBell, from Bell) sounds on the terminal, never into redirected output.
class Terminal : public Bell {
 public:
  virtual ~Terminal() = default;

  virtual bool stdoutIsTerminal() const = 0;
  virtual bool stdinIsTerminal() const = 0;
  // The size of the terminal on standard output, if it is one.
  virtual std::optional<TerminalSize> size() const = 0;
  // Whether an erase (ED, EL, the rows a scroll brings in) leaves the cells in
  // the current background colour, as the terminal description of $TERM says;
  // false when it says nothing or there is none. Constant for the run.
  virtual bool erasesInCurrentColours() const = 0;

  // Raw mode on standard input (no echo, no signals, no flow control; CR still
  // arrives as LF), without flushing what was typed ahead. With only standard
  // output a terminal, its echo alone goes off, and only in the foreground. The
  // settings found are kept for handBack.
  virtual void takeOver() = 0;
  // Puts back the settings found by takeOver (no effect before it).
  virtual void handBack() = 0;

  // Writes to standard output; a failure is ignored.
  virtual void write(std::string_view bytes) = 0;
  // Reads up to `capacity` bytes from standard input, waiting up to `timeoutMs`
  // for the first (0: no wait, negative: as long as it takes). An event that
  // arrives while it waits ends the wait early, with nothing read.
  virtual ReadResult read(char* buffer, std::size_t capacity, int timeoutMs) = 0;
  // The events that arrived since the last call, each reported once.
  virtual TerminalEvents takeEvents() = 0;
  // Whether the process may use the terminal: it is not a background job.
  virtual bool inForeground() const = 0;
  // Puts back the settings found (in the foreground only), stops the process as
  // a stop from outside would, and returns once it goes on in the foreground,
  // in raw mode again. The settings found then are the ones handBack puts back.
  virtual void suspendProcess() = 0;
  // Raw mode again after a stop the program could not see coming; the settings
  // to hand back stay as found at the start.
  virtual void resumeRawMode() = 0;
  // Discards what has been typed and not yet read.
  virtual void discardTypeAhead() = 0;
  // Bytes that a fatal signal writes before it puts the settings back, so that
  // the terminal is handed back even when the program is killed: `atCursor`
  // while the terminal's cursor is the model's, `fromRest` while it rests
  // after a printed line (see setCursorAtRest). Constant for the run: only a
  // call before takeOver counts.
  virtual void setSignalHandBack(std::string_view atCursor, std::string_view fromRest) = 0;
  // Whether the terminal's cursor now rests after a printed line, away from
  // the model's cursor; false until said otherwise.
  virtual void setCursorAtRest(bool atRest) = 0;
};

}  // namespace tallimer
