#pragma once
// The terminal of a Linux process: file descriptors 0 and 1, termios and poll(2).

#include <termios.h>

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
  void takeOver() override;
  void handBack() override;
  void write(std::string_view bytes) override;
  ReadResult read(char* buffer, std::size_t capacity, int timeoutMs) override;
  void discardTypeAhead() override;
  void ringBell() override;
  std::int64_t nowMs() const override;
  void pauseMs(int milliseconds) override;
  void setSignalHandBack(std::string_view bytes) override;

 private:
  bool stdoutIsTerminal_;
  bool stdinIsTerminal_;
  bool tookOver_ = false;
  bool handlersInstalled_ = false;
  termios saved_{};
};

}  // namespace tallimer
