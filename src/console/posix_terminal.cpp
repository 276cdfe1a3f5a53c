#include "console/posix_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>

namespace tallimer {
namespace {

// What a fatal signal needs to hand the terminal back. Plain data written
// before the handlers are installed, read only by the handler.
struct SignalHandBack {
  termios settings{};
  bool haveSettings = false;
  std::array<char, 64> bytes{};
  std::size_t length = 0;
};
SignalHandBack signalHandBack;

constexpr std::array<int, 4> kFatalSignals = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};

void writeAll(int fd, const char* data, std::size_t length) {
  while (length > 0) {
    const ssize_t written = ::write(fd, data, length);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;  // a failing write to the screen is ignored
    data += written;
    length -= static_cast<std::size_t>(written);
  }
}

// Async-signal-safe: write(2), tcsetattr(3), signal(2) and raise(3) only.
extern "C" void handBackAndDie(int signalNumber) {
  const int savedErrno = errno;
  writeAll(STDOUT_FILENO, signalHandBack.bytes.data(), signalHandBack.length);
  if (signalHandBack.haveSettings) tcsetattr(STDIN_FILENO, TCSANOW, &signalHandBack.settings);
  errno = savedErrno;
  std::signal(signalNumber, SIG_DFL);
  std::raise(signalNumber);
}

void installSignalHandlers() {
  struct sigaction action {};
  action.sa_handler = handBackAndDie;
  sigemptyset(&action.sa_mask);
  for (int signalNumber : kFatalSignals) sigaddset(&action.sa_mask, signalNumber);
  for (int signalNumber : kFatalSignals) sigaction(signalNumber, &action, nullptr);
}

void restoreDefaultSignals() {
  for (int signalNumber : kFatalSignals) std::signal(signalNumber, SIG_DFL);
}

}  // namespace

PosixTerminal::PosixTerminal()
    : stdoutIsTerminal_(isatty(STDOUT_FILENO) == 1), stdinIsTerminal_(isatty(STDIN_FILENO) == 1) {}

PosixTerminal::~PosixTerminal() {
  handBack();
}

std::optional<TerminalSize> PosixTerminal::size() const {
  if (!stdoutIsTerminal_) return std::nullopt;
  winsize window{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &window) != 0 || window.ws_row == 0 || window.ws_col == 0) {
    return std::nullopt;
  }
  return TerminalSize{window.ws_row, window.ws_col};
}

void PosixTerminal::takeOver() {
  if (tookOver_) return;
  tookOver_ = true;
  // With neither end a terminal there is nothing to hand back: a signal may
  // end the run as it ends any program.
  if (!stdinIsTerminal_ && !stdoutIsTerminal_) return;
  const bool haveSettings = stdinIsTerminal_ && tcgetattr(STDIN_FILENO, &saved_) == 0;
  if (haveSettings) {
    signalHandBack.settings = saved_;
    signalHandBack.haveSettings = true;
  }
  // Without a keyboard there are no keys to take raw, but kill signals must
  // still hand back a screen that was taken over.
  installSignalHandlers();
  handlersInstalled_ = true;
  if (!haveSettings) return;
  termios raw = saved_;
  // No line editing, echo, signal keys, flow control or input translation:
  // every key reaches the poll as typed, and Ctrl-C is just code 3.
  raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                        IXON | IXOFF);
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  raw.c_cflag |= CS8;
  // A read never waits; the wait is poll(2)'s.
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  // TCSANOW, not TCSAFLUSH: keys typed before the start are type-ahead.
  tcsetattr(STDIN_FILENO, TCSANOW, &raw);
}

void PosixTerminal::handBack() {
  if (!tookOver_) return;
  if (signalHandBack.haveSettings) tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
  if (handlersInstalled_) restoreDefaultSignals();
  handlersInstalled_ = false;
  signalHandBack.haveSettings = false;
  signalHandBack.length = 0;
  tookOver_ = false;
}

void PosixTerminal::write(std::string_view bytes) {
  writeAll(STDOUT_FILENO, bytes.data(), bytes.size());
}

ReadResult PosixTerminal::read(char* buffer, std::size_t capacity, int timeoutMs) {
  pollfd input{STDIN_FILENO, POLLIN, 0};
  int ready;
  do {
    ready = ::poll(&input, 1, timeoutMs);
  } while (ready < 0 && errno == EINTR);
  if (ready == 0) return {ReadStatus::kNothingYet, 0};
  if (ready < 0) return {ReadStatus::kEndOfInput, 0};
  ssize_t count;
  do {
    count = ::read(STDIN_FILENO, buffer, capacity);
  } while (count < 0 && errno == EINTR);
  if (count > 0) return {ReadStatus::kData, static_cast<std::size_t>(count)};
  if (count < 0 && errno == EAGAIN) return {ReadStatus::kNothingYet, 0};
  return {ReadStatus::kEndOfInput, 0};
}

void PosixTerminal::discardTypeAhead() {
  if (stdinIsTerminal_) tcflush(STDIN_FILENO, TCIFLUSH);
}

void PosixTerminal::ringBell() {
  static constexpr char kBell[] = "\a";
  if (stdoutIsTerminal_) {
    writeAll(STDOUT_FILENO, kBell, 1);
    return;
  }
  // Output is redirected: the bell goes to the controlling terminal, if any,
  // so that a transcript stays exact.
  const int tty = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (tty < 0) return;
  writeAll(tty, kBell, 1);
  ::close(tty);
}

std::int64_t PosixTerminal::nowMs() const {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void PosixTerminal::pauseMs(int milliseconds) {
  timespec pause{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000L};
  while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

void PosixTerminal::setSignalHandBack(std::string_view bytes) {
  const std::size_t length = std::min(bytes.size(), signalHandBack.bytes.size());
  std::memcpy(signalHandBack.bytes.data(), bytes.data(), length);
  signalHandBack.length = length;
}

}  // namespace tallimer
