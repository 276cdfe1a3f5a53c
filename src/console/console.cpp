#include "console/console.h"

#include <algorithm>
#include <array>

#include "console/cp437.h"
#include "console/display_text.h"
#include "console/renderer.h"
#include "system/stop.h"

namespace tallimer {
namespace {

constexpr TerminalSize kStandardSize{25, 80};
// A window needs a row above row R. Up to 1000 rows and columns the whole
// terminal is used; a larger one shows the screen in its top left corner.
constexpr int kMinRows = 2;
constexpr int kMaxCells = 1000;
// The pause before the key wait, long enough to see the report appear.
constexpr int kKeyWaitPauseMs = 150;

TerminalSize usableSize(TerminalSize size) {
  return {std::clamp(size.rows, kMinRows, kMaxCells), std::clamp(size.columns, 1, kMaxCells)};
}

}  // namespace

Console::Console(Terminal& terminal, MonotonicClock& time, CalendarClock& calendar, TuneEnd& tune)
    : terminal_(terminal), time_(time), calendar_(calendar), tune_(tune) {}

void Console::startConsole() {
  stdoutIsConsole_ = terminal_.stdoutIsTerminal();
  stdinIsConsole_ = terminal_.stdinIsTerminal();
  const TerminalSize size =
      usableSize(stdoutIsConsole_ ? terminal_.size().value_or(kStandardSize) : kStandardSize);
  screen_ = Screen(size.rows, size.columns);
  blanks_ = terminal_.erasesInCurrentColours() ? Blanks::kErased : Blanks::kPainted;
  // Constant bytes, set before the signal handlers that write them go in.
  if (stdoutIsConsole_) terminal_.setSignalHandBack(handBackInPlace(), handBackFromRest());
  terminal_.takeOver();
}

void Console::restoreConsole() {
  flushRedirectedOutput();
  if (shown_) {
    screen_.blankLastRow();
    // A clear that is still to be shown is the hand-back's own erase, in the
    // terminal's colours: a light background is light again after the run.
    if (!clearNotShown_) present();
    writeToDisplay(renderHandBack(screen_), false);
  }
  terminal_.handBack();
}

void Console::clearScreen() {
  screen_.clear();
  outputColumn_ = 1;
  // Shown with whatever comes next; the first one takes the terminal over at once.
  if (shown_) {
    clearNotShown_ = true;
  } else {
    present();
  }
}

void Console::placeCursor(std::int16_t row, std::int16_t column) {
  if (!screen_.placeCursor(row, column)) stopWithError(kIllegalFunctionCall);
  present();
}

void Console::printText(std::string_view text) {
  print(text, PrintAs::kText);
}

void Console::printLine(std::string_view text) {
  print(text, PrintAs::kLine);
}

void Console::print(std::string_view text, PrintAs as) {
  if (stdoutIsConsole_) {
    printToDisplay(text, as);
  } else {
    printRedirected(text, as);
  }
}

void Console::printToDisplay(std::string_view text, PrintAs as) {
  const std::vector<DisplayChar> characters = toDisplayChars(text);
  screen_.print(characters, as, [this] { ringBell(); });
  present();
}

void Console::printRedirected(std::string_view text, PrintAs as) {
  const int width = screen_.columns();
  std::string& out = redirectedOutput_;
  // Fit rule: a text that does not fit the rest of the line starts a new one.
  if (outputColumn_ != 1 && static_cast<int>(text.size()) > width - outputColumn_ + 1) {
    out += "\r\n";
    outputColumn_ = 1;
  }
  for (char byte : text) {
    switch (byte) {
      case '\n':
      case '\r':
        out += "\r\n";
        outputColumn_ = 1;
        break;
      case '\v':
      case '\f':
        out += byte;
        outputColumn_ = 1;
        break;
      case '\t':
        out += byte;
        outputColumn_ = (outputColumn_ + 8) / 8 * 8 + 1;
        break;
      default:
        out += byte;
        ++outputColumn_;
        break;
    }
  }
  if (as == PrintAs::kLine) {
    out += "\r\n";
    outputColumn_ = 1;
  }
}

void Console::flushRedirectedOutput() {
  if (redirectedOutput_.empty()) return;
  terminal_.write(redirectedOutput_);
  redirectedOutput_.clear();
}

void Console::ringBell() {
  present();
  // The tune's playback clock follows real time whatever its device does, so
  // this wait ends with the tune; the bound is for a tune that never would. It
  // covers the longest run of alerts that the queue can hold (1.96 s).
  constexpr std::chrono::milliseconds kLongestBellWait{2000};
  tune_.waitForTuneEnd(kLongestBellWait);
  terminal_.ringBell();
}

void Console::present() {
  clearNotShown_ = false;
  if (!stdoutIsConsole_) return;
  writeToDisplay(renderFrame(shown_ ? &*shown_ : nullptr, screen_, blanks_),
                 screen_.restsAwayFromCursor());
  shown_ = screen_;
}

void Console::writeToDisplay(const std::string& bytes, bool endsAtRest) {
  // A signal while the bytes go out finds the cursor on its way; it is told
  // of a rest before the bytes that reach it, of the model's cursor after
  // them, so that it misplaces the cursor by a row at worst.
  if (endsAtRest) terminal_.setCursorAtRest(true);
  terminal_.write(bytes);
  if (!endsAtRest) terminal_.setCursorAtRest(false);
}

void Console::presentPendingClear() {
  if (clearNotShown_) present();
}

ReadStatus Console::readNextKey(int timeoutMs) {
  // Byte by byte, and no further than the next keystroke: what is typed after
  // it stays in the terminal's queue, for a later poll or for the shell.
  char byte = 0;
  while (!keys_.keystrokeReady(time_.nowMs())) {
    const ReadResult result = terminal_.read(&byte, 1, timeoutMs);
    if (result.status != ReadStatus::kData) return result.status;
    keys_.feed(std::string_view(&byte, 1), time_.nowMs());
    timeoutMs = 0;  // the rest of a sequence is read as far as it has arrived
  }
  return ReadStatus::kData;
}

void Console::readAvailableInput(int timeoutMs) {
  // The terminal went away: no key can ever come.
  if (readNextKey(timeoutMs) == ReadStatus::kEndOfInput) normalEnd();
  followTerminal();
}

void Console::followTerminal() {
  bool redraw = false;
  for (TerminalEvents events = terminal_.takeEvents(); events.any();
       events = terminal_.takeEvents()) {
    if (events.stopRequested) {
      suspend();
      redraw = true;
    } else if (events.continued && terminal_.inForeground()) {
      // A stop the program did not see coming (SIGSTOP): the shell may have
      // changed the modes, and the screen.
      terminal_.resumeRawMode();
      redraw = true;
    }
    redraw = redraw || events.resized;
  }
  // In the background the terminal is another job's; a later fg redraws.
  if (redraw && terminal_.inForeground()) redrawAtTerminalSize();
}

void Console::suspend() {
  // From the background (after a stop it could not see) the terminal is
  // another job's: nothing of it is read or written, the process just stops.
  const bool foreground = terminal_.inForeground();
  if (foreground && stdinIsConsole_) readPendingInput();
  flushRedirectedOutput();
  presentPendingClear();
  if (foreground && shown_) writeToDisplay(renderHandBack(screen_), false);
  terminal_.suspendProcess();
}

void Console::readPendingInput() {
  std::array<char, 256> buffer;
  for (;;) {
    const ReadResult result = terminal_.read(buffer.data(), buffer.size(), 0);
    if (result.status != ReadStatus::kData) return;
    keys_.feed(std::string_view(buffer.data(), result.count), time_.nowMs());
  }
}

void Console::redrawAtTerminalSize() {
  if (!stdoutIsConsole_) return;
  if (const std::optional<TerminalSize> size = terminal_.size()) {
    const TerminalSize usable = usableSize(*size);
    screen_.resize(usable.rows, usable.columns);
  }
  // Before the first screen operation there is nothing to draw again.
  if (!shown_) return;
  shown_.reset();
  present();
}

Text Console::pollKey() {
  flushRedirectedOutput();
  presentPendingClear();
  if (!stdinIsConsole_) return pollRedirectedInput();
  for (;;) {
    readAvailableInput(0);
    const std::optional<Keystroke> key = keys_.take(time_.nowMs());
    if (!key) return Text();
    // A keystroke that gives no key is dropped, and the poll goes on with the next.
    if (!key->text.empty()) return key->text;
  }
}

Text Console::pollRedirectedInput() {
  char byte = 0;
  for (;;) {
    const ReadResult result = terminal_.read(&byte, 1, -1);
    // The display can still be resized or stopped while a file or pipe answers.
    followTerminal();
    if (result.status == ReadStatus::kData) return Text(1, byte);
    if (result.status == ReadStatus::kEndOfInput) normalEnd();
  }
}

int Console::msUntilKeyDeadline() const {
  const std::optional<std::int64_t> deadline = keys_.deadline();
  if (!deadline) return -1;
  return static_cast<int>(std::max<std::int64_t>(0, *deadline - time_.nowMs()));
}

void Console::waitForInput() {
  presentPendingClear();
  if (!stdinIsConsole_) return;  // the redirected poll waits by itself
  readAvailableInput(msUntilKeyDeadline());
}

Text Console::todayText() {
  return formatDateText(calendar_.today());
}

void Console::writeDirect(std::string_view bytes) {
  flushRedirectedOutput();
  if (!stdoutIsConsole_) {
    terminal_.write(bytes);
    return;
  }
  // On the display the model follows, so that the cursor handed back stands
  // below what was written.
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char byte = bytes[i];
    if (byte == '\r' || byte == '\n') {
      if (byte == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
      screen_.lineEnd();
    } else {
      screen_.putChar(cp437ToUnicode(static_cast<std::uint8_t>(byte)));
    }
  }
  present();
}

void Console::writeBeforeStart(std::string_view bytes) {
  if (!terminal_.stdoutIsTerminal()) {
    terminal_.write(bytes);
    return;
  }
  const TerminalSize size = usableSize(terminal_.size().value_or(kStandardSize));
  Screen shown(size.rows, size.columns);
  int bells = 0;
  const auto countBell = [&] { ++bells; };
  while (!bytes.empty()) {
    const std::size_t lineEnd = bytes.find("\r\n");
    shown.print(toDisplayChars(bytes.substr(0, lineEnd)), PrintAs::kText, countBell);
    if (lineEnd == std::string_view::npos) break;
    shown.lineEnd();
    bytes.remove_prefix(lineEnd + 2);
  }
  terminal_.write(renderPlainRows(shown));
  for (; bells > 0; --bells) terminal_.ringBell();
}

void Console::waitForKeystroke() {
  flushRedirectedOutput();
  present();
  time_.pauseMs(kKeyWaitPauseMs);
  terminal_.discardTypeAhead();
  keys_ = KeyDecoder();
  for (;;) {
    // Keys typed after this one stay for the shell.
    if (readNextKey(msUntilKeyDeadline()) == ReadStatus::kEndOfInput) return;
    followTerminal();
    if (keys_.take(time_.nowMs())) return;
  }
}

}  // namespace tallimer
