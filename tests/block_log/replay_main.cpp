// blocklog: reads a log-writes block log and replays it, for the crash-state
// case of the system stage.
//
//   blocklog entries LOG              every entry: index, flags, sector, count, mark
//   blocklog states LOG SAVED [START] the crash states, "state END old-or-new|new flush|write":
//                                     the prefixes that end at each FLUSH or FUA entry; with
//                                     START, the save's alone: from the mark START to the
//                                     mark SAVED at each write too, then the whole log
//   blocklog apply LOG TARGET FROM TO writes entries [FROM, TO) onto TARGET
//
// Exits 0, or 1 with one line on standard error.

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>

#include "block_log.h"

namespace {

class Descriptor {
 public:
  Descriptor(const char* path, int flags) : fd_(open(path, flags | O_CLOEXEC)) {
    if (fd_ == -1) throw blocklog::LogError(std::string("cannot open ") + path);
  }
  ~Descriptor() { close(fd_); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

std::size_t indexArgument(std::string_view text) {
  std::size_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) {
    throw blocklog::LogError("not an entry index: " + std::string(text));
  }
  return value;
}

void listEntries(const char* logPath) {
  const Descriptor log(logPath, O_RDONLY);
  const blocklog::Log contents = blocklog::readLog(log.fd());
  std::printf("# sector size %u, %zu entries\n", contents.sectorSize, contents.entries.size());
  for (std::size_t index = 0; index < contents.entries.size(); ++index) {
    const blocklog::Entry& entry = contents.entries[index];
    std::printf("%zu %s %llu %llu%s%s\n", index, blocklog::flagNames(entry.flags).c_str(),
                static_cast<unsigned long long>(entry.sector),
                static_cast<unsigned long long>(entry.sectors), entry.isMark() ? " " : "",
                entry.mark.c_str());
  }
}

void listStates(const char* logPath, const char* saved, const char* start) {
  const Descriptor log(logPath, O_RDONLY);
  const blocklog::Log contents = blocklog::readLog(log.fd());
  for (const blocklog::CrashState& state : blocklog::crashStates(contents, saved, start)) {
    std::printf("state %zu %s %s\n", state.end, state.mustBeNew ? "new" : "old-or-new",
                state.atFlush ? "flush" : "write");
  }
}

void apply(const char* logPath, const char* targetPath, std::string_view first,
           std::string_view end) {
  const Descriptor log(logPath, O_RDONLY);
  const Descriptor target(targetPath, O_WRONLY);
  const blocklog::Log contents = blocklog::readLog(log.fd());
  blocklog::applyEntries(log.fd(), contents, indexArgument(first), indexArgument(end), target.fd());
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view command = argc > 1 ? argv[1] : "";
  try {
    if (command == "entries" && argc == 3) {
      listEntries(argv[2]);
    } else if (command == "states" && (argc == 4 || argc == 5)) {
      listStates(argv[2], argv[3], argc == 5 ? argv[4] : "");
    } else if (command == "apply" && argc == 6) {
      apply(argv[2], argv[3], argv[4], argv[5]);
    } else {
      std::fputs(
          "usage: blocklog entries LOG | states LOG SAVED [START] | apply LOG TARGET FROM "
          "TO\n",
          stderr);
      return 1;
    }
  } catch (const blocklog::LogError& error) {
    std::fprintf(stderr, "blocklog: %s\n", error.what());
    return 1;
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}
