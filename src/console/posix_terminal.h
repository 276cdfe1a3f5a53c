#pragma once
// The terminal of a Linux process: file descriptors 0 and 1, termios and poll(2),
// and the signals that concern a terminal: a resize, a stop from outside and the
// continue after it, and every signal that would end the run.

#include <signal.h>
#include <termios.h>

#include <array>
#include <vector>

#include "console/terminal.h"

namespace tallimer {

class PosixTerminal final : public Terminal {
 public:
  PosixTerminal();
  ~PosixTerminal() override;
  PosixTerminal(const PosixTerminal&) = delete;
  PosixTerminal& operator=(const PosixTerminal&) = delete;

  bool stdoutIsTerminal() const override { return stdoutIsTerminal_; }
  bool stdinIsTerminal() const override { return stdinIsTerminal_; }
  std::optional<TerminalSize> size() const override;
  bool erasesInCurrentColours() const override { return erasesInCurrentColours_; }
  void takeOver() override;
  void handBack() override;
  void write(std::string_view bytes) override;
  ReadResult read(char* buffer, std::size_t capacity, int timeoutMs) override;
  TerminalEvents takeEvents() override;
  bool inForeground() const override;
  void suspendProcess() override;
  void resumeRawMode() override;
  void discardTypeAhead() override;
  void ringBell() override;
  void setSignalHandBack(std::string_view atCursor, std::string_view fromRest) override;
  void setCursorAtRest(bool atRest) override;

 private:
  void installSignalHandlers();
  void restoreSignalHandlers();
  void openWakePipe();
  void enterRawMode();
  void drainWakePipe();
  // Stops the process as SIGTSTP's default action does; returns when it goes on.
  void stopNow();
  // Sleeps a little, or until a signal arrives, without touching the terminal.
  void waitInTheBackground();

  bool stdoutIsTerminal_;
  bool stdinIsTerminal_;
  int terminalFd_;  // the descriptor that job control is asked about, whose settings are taken
  bool erasesInCurrentColours_;
  bool tookOver_ = false;
  bool haveSettings_ = false;
  termios saved_{};
  std::array<int, 2> wakePipe_{-1, -1};  // written by the signal handlers, polled with the input
  struct Handled {
    int signalNumber;
    struct sigaction found;
  };
  std::vector<Handled> handled_;  // the signals given a handler, with what they had before
};

}  // namespace tallimer
