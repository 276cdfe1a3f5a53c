#pragma once
// The console: the screen, the key poll and the date, as the reminder logic
// uses them. It owns the console state of the run; the terminal underneath is
// the platform.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "console/calendar_clock.h"
#include "console/key_decoder.h"
#include "console/monotonic_clock.h"
#include "console/renderer.h"
#include "console/screen.h"
#include "console/terminal.h"
#include "system/bell.h"
#include "text/text.h"

namespace tallimer {

class Console {
 public:
  // A bell in printed text rings once `tune` has ended. `time` is the one
  // that the terminal's reads wait on.
  Console(Terminal& terminal, MonotonicClock& time, CalendarClock& calendar, TuneEnd& tune);

  void startConsole();
  void restoreConsole();

  void clearScreen();
  void placeCursor(std::int16_t row, std::int16_t column);
  void printText(std::string_view text);
  void printLine(std::string_view text);
  // At a terminal: the next key's text, or the empty text at once when none is
  // waiting. With input redirected it blocks until the next byte comes, and the
  // input's end ends the run.
  Text pollKey();
  // Sleeps until pollKey may have something new: input arrived, or a lone Esc's deadline.
  void waitForInput();
  Text todayText();

  bool stdinIsConsole() const { return stdinIsConsole_; }
  bool stdoutIsConsole() const { return stdoutIsConsole_; }
  const Screen& screen() const { return screen_; }

  // Output that bypasses the printing rules (the error report): bytes as they
  // are; on the display each CR LF is one line end.
  void writeDirect(std::string_view bytes);
  // Output before the console's start (the NO87 line). Redirected, the bytes as
  // they are. On a terminal, not yet taken over, the rows that the display would
  // show for them as printed text (glyphs for ESC and the other codes without an
  // action, UTF-8 as characters, a CR LF pair as one line end), as plain
  // characters: no byte of them reaches the terminal as part of a control sequence.
  void writeBeforeStart(std::string_view bytes);
  // The end's key wait: a short pause, type-ahead discarded, then one keystroke, not echoed.
  void waitForKeystroke();

 private:
  void print(std::string_view text, PrintAs as);
  void printToDisplay(std::string_view text, PrintAs as);
  void printRedirected(std::string_view text, PrintAs as);
  // Redirected output is collected and written in one piece before the
  // console waits for input or hands over: one system call instead of one per line.
  void flushRedirectedOutput();
  // Follows what happened to the terminal while the console waited: a new
  // size, a stop from outside, a continue after one.
  void followTerminal();
  // Keys already typed stay the program's, the terminal goes back as found,
  // and the process stops; it returns in the foreground, the terminal taken again.
  void suspend();
  // Reads what waits on the keyboard into the key queue, without waiting.
  void readPendingInput();
  // Reads until the key queue holds a keystroke, the first byte waiting up to
  // `timeoutMs` (see Terminal::read); kData once one is there.
  ReadStatus readNextKey(int timeoutMs);
  // Shows a clear that is held back (see clearScreen) before the console waits or stops.
  void presentPendingClear();
  // The screen at the terminal's present size, drawn whole.
  void redrawAtTerminalSize();
  void ringBell();
  // Brings the terminal up to date with the model.
  void present();
  // Writes bytes for the display, telling the terminal whether its cursor
  // ends at the model's rest, away from the model's cursor.
  void writeToDisplay(const std::string& bytes, bool endsAtRest);
  // How long a read may wait before the key decoder's deadline; -1 when it has none.
  int msUntilKeyDeadline() const;
  void readAvailableInput(int timeoutMs);
  Text pollRedirectedInput();

  Terminal& terminal_;
  MonotonicClock& time_;
  CalendarClock& calendar_;
  TuneEnd& tune_;
  bool stdoutIsConsole_ = false;
  bool stdinIsConsole_ = false;
  Screen screen_{25, 80};
  std::optional<Screen> shown_;  // what the terminal shows, once the console has drawn on it
  // A clear is shown with the next output or wait. The run's last one is then
  // the hand-back's erase, in the terminal's own colours instead of the text's.
  bool clearNotShown_ = false;
  Blanks blanks_ = Blanks::kPainted;  // painted unless the terminal erases in the text's colours
  int outputColumn_ = 1;              // for redirected output
  std::string redirectedOutput_;      // printed, not yet written
  KeyDecoder keys_;
};

}  // namespace tallimer
