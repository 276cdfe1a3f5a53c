// tallimer: reminds of the monthly bills that are due and not yet paid.

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <memory>

#include "console/calendar_clock.h"
#include "console/console.h"
#include "console/monotonic_clock.h"
#include "console/posix_terminal.h"
#include "end_step_hook.h"
#include "reminder/reminder_run.h"
#include "system/end_sequence.h"
#include "system/file_system.h"
#include "system/standard_streams.h"
#include "system/start_up.h"
#include "system/stop.h"
#include "tune/system_tune_player.h"

namespace {

using namespace tallimer;

// The start's and the end sequence's view of the console and the tune player.
class RunServices final : public StartServices, public EndServices {
 public:
  RunServices(Console& console, TunePlayer& tune) : console_(console), tune_(tune) {}

  const char* environment(const char* name) override { return std::getenv(name); }
  void writeBeforeStart(std::string_view bytes) override { console_.writeBeforeStart(bytes); }
  void startConsole() override { console_.startConsole(); }
  void resetTunePlayer() override { tune_.resetTunePlayer(); }

  void writeDirect(std::string_view bytes) override { console_.writeDirect(bytes); }
  void stopTune() override {
    tune_.stopTune();
    endStepFinished(EndStep::kTuneStopped);
  }
  bool personAtConsole() override {
    return console_.stdinIsConsole() && console_.stdoutIsConsole();
  }
  void waitForKeystroke() override { console_.waitForKeystroke(); }
  void restoreConsole() override {
    console_.restoreConsole();
    endStepFinished(EndStep::kHandedBack);
  }

 private:
  Console& console_;
  TunePlayer& tune_;
};

// Tallimer itself writes nothing to standard error, but the libraries that a
// sound device loads (the PulseAudio, PipeWire or JACK client behind an ALSA
// plugin) print there past ALSA's own error handler. On a terminal that would
// land in the middle of the screen, so there standard error goes to /dev/null
// (or, without it, into a pipe that nobody reads). Redirected standard error
// is left alone: whoever redirected it may want those messages.
void keepLibraryMessagesOffTheTerminal() {
  if (isatty(STDERR_FILENO) != 1) return;
  int sink = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (sink < 0) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return;
    close(ends[0]);  // writes fail with EPIPE, which is ignored
    sink = ends[1];
  }
  dup2(sink, STDERR_FILENO);
  close(sink);
}

}  // namespace

int main() {
  // Before anything opens a file: a closed standard stream would give its
  // number to the list, and the screen would be written into it. Without
  // /dev/null the run ends here, having opened nothing.
  if (!openClosedStandardStreams()) return 0;
  // A file-size limit (ulimit -f) fails the save's write with EFBIG, which the save
  // reports as a full disk with the old list kept, instead of killing the run.
  std::signal(SIGXFSZ, SIG_IGN);
  // A closed output is a failed write like any other, not a reason to die silently.
  std::signal(SIGPIPE, SIG_IGN);
  keepLibraryMessagesOffTheTerminal();

  PosixTerminal terminal;
  SystemMonotonicClock monotonic;
  SystemCalendarClock calendar;
  PosixFileSystem files;
  // The tune rings the terminal's bell for an alert that cannot sound, and a
  // bell in printed text waits for the tune to end (system/bell.h).
  const std::unique_ptr<TunePlayer> tune = makeSystemTunePlayer(terminal);
  Console console(terminal, monotonic, calendar, *tune);
  RunServices services(console, *tune);

  // A run that comes to its last step ends normally with the stop as made here:
  // no exception is thrown for it, so a quiet run never enters the unwinder.
  ProgramStop stop;
  try {
    startUpChecks(services);
    runReminder(console, *tune, files);
    endStepFinished(EndStep::kSaved);
  } catch (...) {
    // Whatever escapes, the end sequence runs and hands the terminal back.
    stop = caughtStop();
  }

  const int status = runEndSequence(stop, services);
  // A device that never answered may still hold a thread inside the sound
  // library, and a held terminal the tune's playback clock in its bell;
  // destructors run under either could crash the end. Everything is
  // written by now (the console writes straight to the descriptors), so end here.
  if (tune->leftSoundThreadRunning()) _exit(status);
  return status;
}
