#pragma once
// One log, in order, of the calls that several fakes take: what a test needs
// to see the order of a run across the seams (the terminal, the calendar
// clock, the file system, the tune player), which no single fake sees.

#include <string>
#include <vector>

namespace tallimer {

struct LoggedCall {
  std::string call;   // "write", "read", "today", "play", or a file step's name
  std::string bytes;  // what was written, read or played
};

struct CallLog {
  void add(std::string call, std::string bytes = {}) {
    calls.push_back({std::move(call), std::move(bytes)});
  }
  std::vector<LoggedCall> calls;
};

}  // namespace tallimer
