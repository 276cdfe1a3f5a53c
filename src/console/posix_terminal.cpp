#include "console/posix_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "console/terminfo.h"
#include "system/standard_streams.h"

namespace tallimer {
namespace {

// What the signal handlers read. The plain data is changed only while
// `terminalTaken` is false (or before any handler is installed), so a handler
// never sees it half written; the flags are lock-free atomics.
struct HandBackBytes {
  std::array<char, 64> bytes{};
  std::size_t length = 0;
};
struct SignalHandBack {
  termios settings{};
  HandBackBytes atCursor;
  HandBackBytes fromRest;
};
SignalHandBack signalHandBack;
std::atomic<bool> terminalTaken{false};     // raw mode and the screen are the program's
std::atomic<bool> cursorAtRest{false};      // which of the hand-back's bytes a signal writes
std::atomic<bool> handBackSettings{false};  // signalHandBack.settings holds the settings found
std::atomic<int> jobControlFd{-1};          // asked whether the process is in the foreground,
                                            // and the one whose settings are handed back
std::atomic<int> wakeFd{-1};                // the write end of the wake pipe
std::atomic<bool> resizedFlag{false};
std::atomic<bool> stopFlag{false};
std::atomic<bool> continuedFlag{false};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

// How often a process continued in the background looks whether it has the terminal again.
constexpr int kForegroundCheckMs = 100;

void writeAll(int fd, const char* data, std::size_t length) {
  while (length > 0) {
    const ssize_t written = ::write(fd, data, length);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;  // a failing write to the screen is ignored
    data += written;
    length -= static_cast<std::size_t>(written);
  }
}

// Async-signal-safe. A terminal that is not the controlling one has no
// foreground to lose: it counts as ours.
bool inForegroundOf(int fd) {
  if (fd < 0) return true;
  const pid_t group = tcgetpgrp(fd);
  return group < 0 || group == getpgrp();
}

// Async-signal-safe: write(2), tcgetpgrp(3), getpgrp(2), tcsetattr(3),
// signal(2) and raise(3) only. From the background the terminal is another
// job's, and is left alone.
extern "C" void handBackAndDie(int signalNumber) {
  const int savedErrno = errno;
  if (terminalTaken.load() && inForegroundOf(jobControlFd.load())) {
    const HandBackBytes& bytes =
        cursorAtRest.load() ? signalHandBack.fromRest : signalHandBack.atCursor;
    writeAll(STDOUT_FILENO, bytes.bytes.data(), bytes.length);
    if (handBackSettings.load()) {
      tcsetattr(jobControlFd.load(), TCSANOW, &signalHandBack.settings);
    }
  }
  errno = savedErrno;
  std::signal(signalNumber, SIG_DFL);
  std::raise(signalNumber);  // delivered, by default, once this handler returns
}

// Wakes a poll(2) that waits for input; the flag says why.
void wake() {
  const int savedErrno = errno;
  const int fd = wakeFd.load();
  const char byte = 0;
  if (fd >= 0 && ::write(fd, &byte, 1) < 0) {
    // A full pipe is already awake.
  }
  errno = savedErrno;
}

extern "C" void noteResize(int) {
  resizedFlag.store(true);
  wake();
}

extern "C" void noteStopRequest(int) {
  stopFlag.store(true);
  wake();
}

extern "C" void noteContinue(int) {
  continuedFlag.store(true);
  wake();
}

// Every signal whose default action ends the process, but SIGKILL, which
// cannot be caught, and SIGPIPE and SIGXFSZ, which the program ignores: a
// closed output and a file-size limit are failed writes that it reports.
std::vector<int> signalsThatEndTheRun() {
  std::vector<int> signals = {
      SIGHUP,    SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT,   SIGBUS,  SIGFPE,  SIGUSR1,
      SIGSEGV,   SIGUSR2, SIGALRM, SIGTERM, SIGXCPU, SIGVTALRM, SIGPROF, SIGPOLL, SIGSYS,
#ifdef SIGSTKFLT
      SIGSTKFLT,
#endif
#ifdef SIGPWR
      SIGPWR,
#endif
  };
  for (int number = SIGRTMIN; number <= SIGRTMAX; ++number) signals.push_back(number);
  return signals;
}

}  // namespace

PosixTerminal::PosixTerminal()
    : stdoutIsTerminal_(isatty(STDOUT_FILENO) == 1),
      stdinIsTerminal_(isatty(STDIN_FILENO) == 1),
      terminalFd_(stdinIsTerminal_    ? STDIN_FILENO
                  : stdoutIsTerminal_ ? STDOUT_FILENO
                                      : -1),
      // Read here, on the main thread before any other starts: the library sets globals.
      erasesInCurrentColours_(stdoutIsTerminal_ &&
                              terminfoSaysBackgroundColourErase(std::getenv("TERM"))) {}

PosixTerminal::~PosixTerminal() {
  handBack();
  wakeFd.store(-1);
  for (int& fd : wakePipe_) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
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
  // Only the keyboard's echo is touched when input comes from elsewhere, and a
  // background job leaves even that alone: changing the modes would stop it (SIGTTOU).
  haveSettings_ = (stdinIsTerminal_ || inForeground()) && tcgetattr(terminalFd_, &saved_) == 0;
  if (haveSettings_) {
    signalHandBack.settings = saved_;
    handBackSettings.store(true);
  }
  openWakePipe();
  jobControlFd.store(terminalFd_);
  // Taken before raw mode goes on, so that a signal in between still puts it back.
  terminalTaken.store(true);
  // Without a keyboard there are no keys to take raw, but kill signals must
  // still hand back a screen that was taken over.
  installSignalHandlers();
  enterRawMode();
}

void PosixTerminal::openWakePipe() {
  if (wakePipe_[0] >= 0 || pipe2(wakePipe_.data(), O_NONBLOCK | O_CLOEXEC) != 0) return;
  // Clear of 0, 1 and 2, should one of them be closed: input or output must
  // not reach the pipe instead.
  for (int& fd : wakePipe_) fd = aboveStandardStreams(fd);
  if (wakePipe_[0] < 0 || wakePipe_[1] < 0) {
    // Without both ends a wait still ends at a signal (EINTR), only not at one
    // that comes just before it.
    for (int& fd : wakePipe_) {
      if (fd >= 0) ::close(fd);
      fd = -1;
    }
    return;
  }
  wakeFd.store(wakePipe_[1]);
}

void PosixTerminal::enterRawMode() {
  if (!haveSettings_) return;
  termios raw = saved_;
  if (!stdinIsTerminal_) {
    // The keyboard cannot answer: typed keys stay queued, unseen, for the shell,
    // and Ctrl-C still ends a run that waits on a pipe.
    if (!inForeground()) return;
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
    tcsetattr(terminalFd_, TCSANOW, &raw);
    return;
  }
  // No line editing, echo, signal keys, flow control or input translation:
  // every key reaches the poll as typed, and Ctrl-C is just code 3. Only CR
  // still becomes LF, which the poll takes as Enter: what is typed ahead for
  // the shell then ends its lines as the shell expects.
  raw.c_iflag &=
      ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | IXON | IXOFF);
  raw.c_iflag |= ICRNL;
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  raw.c_cflag |= CS8;
  // A read never waits; the wait is poll(2)'s.
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  // TCSANOW, not TCSAFLUSH: keys typed before the start are type-ahead.
  tcsetattr(STDIN_FILENO, TCSANOW, &raw);
}

void PosixTerminal::installSignalHandlers() {
  const std::vector<int> fatal = signalsThatEndTheRun();
  struct sigaction dying {};
  dying.sa_handler = handBackAndDie;
  sigemptyset(&dying.sa_mask);
  for (int signalNumber : fatal) sigaddset(&dying.sa_mask, signalNumber);
  // A resize or a stop must not fail the system call it lands in (a write to a
  // slow terminal); poll(2) is never restarted and sees the wake pipe.
  struct sigaction noting {};
  noting.sa_flags = SA_RESTART;
  sigemptyset(&noting.sa_mask);

  const auto install = [this](int signalNumber, const struct sigaction& action, bool keepIgnored) {
    struct sigaction found {};
    sigaction(signalNumber, nullptr, &found);
    // A signal ignored from the start (nohup, a background job of a script)
    // does not end the run: it stays as it was.
    if (keepIgnored && (found.sa_flags & SA_SIGINFO) == 0 && found.sa_handler == SIG_IGN) return;
    if (sigaction(signalNumber, &action, nullptr) == 0) handled_.push_back({signalNumber, found});
  };
  for (int signalNumber : fatal) install(signalNumber, dying, true);
  noting.sa_handler = noteStopRequest;
  install(SIGTSTP, noting, true);
  noting.sa_handler = noteResize;
  install(SIGWINCH, noting, false);
  // A continue must interrupt a read: a stop the program did not see (SIGSTOP, or
  // SIGTTIN in the read itself) lets the shell put its own modes back, in which the
  // read would wait for a whole line.
  noting.sa_handler = noteContinue;
  noting.sa_flags = 0;
  install(SIGCONT, noting, false);
}

void PosixTerminal::restoreSignalHandlers() {
  for (const Handled& signal : handled_) sigaction(signal.signalNumber, &signal.found, nullptr);
  handled_.clear();
}

void PosixTerminal::handBack() {
  if (!tookOver_) return;
  tookOver_ = false;
  if (haveSettings_ && (stdinIsTerminal_ || inForeground())) {
    tcsetattr(terminalFd_, TCSANOW, &saved_);
  }
  terminalTaken.store(false);
  restoreSignalHandlers();
  // A stop asked for after the last wait: the terminal is handed back, so stop now.
  if (stopFlag.exchange(false)) std::raise(SIGTSTP);
}

void PosixTerminal::write(std::string_view bytes) {
  writeAll(STDOUT_FILENO, bytes.data(), bytes.size());
}

ReadResult PosixTerminal::read(char* buffer, std::size_t capacity, int timeoutMs) {
  std::array<pollfd, 2> waitFor{pollfd{STDIN_FILENO, POLLIN, 0}, pollfd{wakePipe_[0], POLLIN, 0}};
  const nfds_t count = wakePipe_[0] >= 0 ? 2 : 1;
  const int ready = ::poll(waitFor.data(), count, timeoutMs);
  // A signal came: the caller looks at the events and waits again.
  if (ready < 0 && errno == EINTR) return {ReadStatus::kNothingYet, 0};
  if (count == 2 && waitFor[1].revents != 0) drainWakePipe();
  if (ready == 0) return {ReadStatus::kNothingYet, 0};
  if (ready < 0) return {ReadStatus::kEndOfInput, 0};
  if (waitFor[0].revents == 0) return {ReadStatus::kNothingYet, 0};
  const ssize_t bytesRead = ::read(STDIN_FILENO, buffer, capacity);
  if (bytesRead < 0 && errno == EINTR) return {ReadStatus::kNothingYet, 0};
  if (bytesRead > 0) return {ReadStatus::kData, static_cast<std::size_t>(bytesRead)};
  if (bytesRead < 0 && errno == EAGAIN) return {ReadStatus::kNothingYet, 0};
  // In raw mode a read finds nothing when the bytes that poll saw are gone: the
  // shell read them while this process waited, stopped, in the background. Only a
  // hang-up ends a terminal's input.
  const short hungUp = POLLHUP | POLLERR | POLLNVAL;
  if (bytesRead == 0 && stdinIsTerminal_ && (waitFor[0].revents & hungUp) == 0) {
    return {ReadStatus::kNothingYet, 0};
  }
  return {ReadStatus::kEndOfInput, 0};
}

void PosixTerminal::drainWakePipe() {
  std::array<char, 64> bytes;
  while (::read(wakePipe_[0], bytes.data(), bytes.size()) > 0) {
  }
}

TerminalEvents PosixTerminal::takeEvents() {
  TerminalEvents events;
  events.resized = resizedFlag.exchange(false);
  events.stopRequested = stopFlag.exchange(false);
  events.continued = continuedFlag.exchange(false);
  return events;
}

bool PosixTerminal::inForeground() const {
  return inForegroundOf(terminalFd_);
}

void PosixTerminal::suspendProcess() {
  if (haveSettings_ && inForeground()) tcsetattr(terminalFd_, TCSANOW, &saved_);
  terminalTaken.store(false);
  stopNow();
  // Continued in the background (bg): the terminal is another job's until a later fg.
  while (!inForeground()) waitInTheBackground();
  // Settings changed while the program was stopped (an stty at the shell) are
  // the user's: they are the ones to hand back at the end.
  if (haveSettings_ && tcgetattr(terminalFd_, &saved_) == 0) signalHandBack.settings = saved_;
  continuedFlag.store(false);  // this stop's own continue
  terminalTaken.store(true);
  enterRawMode();
}

void PosixTerminal::resumeRawMode() {
  if (tookOver_) enterRawMode();
}

void PosixTerminal::stopNow() {
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  sigemptyset(&byDefault.sa_mask);
  struct sigaction ours {};
  stopFlag.store(false);
  sigaction(SIGTSTP, &byDefault, &ours);
  std::raise(SIGTSTP);  // returns once the process goes on
  sigaction(SIGTSTP, &ours, nullptr);
}

void PosixTerminal::waitInTheBackground() {
  // A shell's fg of a job that is running sends no signal, only the terminal:
  // look at the foreground now and then, and at once when a signal comes.
  pollfd wakeUp{wakePipe_[0], POLLIN, 0};
  ::poll(&wakeUp, wakeUp.fd >= 0 ? 1 : 0, kForegroundCheckMs);
  if (wakeUp.fd >= 0) drainWakePipe();
  // Stopped again while in the background: there is nothing to hand back.
  if (stopFlag.exchange(false)) stopNow();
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

void PosixTerminal::setSignalHandBack(std::string_view atCursor, std::string_view fromRest) {
  if (tookOver_) return;  // the handlers may read them from now on
  const auto keep = [](HandBackBytes& kept, std::string_view bytes) {
    kept.length = std::min(bytes.size(), kept.bytes.size());
    std::memcpy(kept.bytes.data(), bytes.data(), kept.length);
  };
  keep(signalHandBack.atCursor, atCursor);
  keep(signalHandBack.fromRest, fromRest);
}

void PosixTerminal::setCursorAtRest(bool atRest) {
  cursorAtRest.store(atRest);
}

}  // namespace tallimer
