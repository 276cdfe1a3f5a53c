#pragma once
// A terminal for tests: input and events from outside (a resize, a stop, a
// continue) scripted as chunks that arrive at given times on a virtual clock,
// output collected as one string, every mode change recorded. The virtual
// clock is its `time`, which the console under test is given as its own.

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "call_log.h"
#include "console/calendar_clock.h"
#include "console/monotonic_clock.h"
#include "console/terminal.h"

namespace tallimer {

// Virtual milliseconds: they move on only when a pause or a waiting read of
// the fake terminal moves them.
class FakeMonotonicClock final : public MonotonicClock {
 public:
  std::int64_t nowMsValue = 0;
  std::vector<std::string>* events = nullptr;  // when set, each pause as "pause N"

  std::int64_t nowMs() const override { return nowMsValue; }
  void pauseMs(int milliseconds) override {
    nowMsValue += milliseconds;
    if (events) events->push_back("pause " + std::to_string(milliseconds));
  }
};

class FakeTerminal final : public Terminal {
 public:
  FakeTerminal() { time.events = &events; }
  FakeTerminal(const FakeTerminal&) = delete;
  FakeTerminal& operator=(const FakeTerminal&) = delete;

  struct Chunk {
    std::string bytes;
    std::int64_t arrivesAtMs = 0;
    std::optional<TerminalSize> resizeTo;  // an event chunk carries no bytes
    bool stop = false;
    bool resume = false;
  };

  bool stdoutTerminal = true;
  bool stdinTerminal = true;
  std::optional<TerminalSize> terminalSize = TerminalSize{25, 80};
  bool backgroundColourErase = true;
  bool inputEnds = false;  // after the last chunk, the input reports its end

  std::string output;
  std::deque<Chunk> input;
  FakeMonotonicClock time;  // the clock the chunks arrive on; its pauses show in `events`
  int bells = 0;
  int writes = 0;
  int takeOvers = 0;
  int handBacks = 0;
  int discards = 0;
  int readsThatWaited = 0;
  std::string signalHandBack;          // the bytes for the cursor at the model's
  std::string signalHandBackFromRest;  // and for the cursor at rest
  bool cursorAtRest = false;
  // "setSignalHandBack", "takeOver", "bell", "handBack", "discard", "pause N",
  // "suspend", "resumeRawMode"
  std::vector<std::string> events;
  bool foreground = true;
  TerminalEvents pending;                        // arrived, not yet taken
  std::optional<TerminalSize> sizeWhileStopped;  // the size after a suspension
  CallLog* log = nullptr;                        // when set, every write and every read of data
  std::string outputAtSuspend;                   // everything written before the stop
  std::size_t unreadAtSuspend = 0;               // bytes that had arrived and were not read

  void type(std::string bytes, std::int64_t atMs = 0) {
    input.push_back({std::move(bytes), atMs, std::nullopt});
  }
  void resize(TerminalSize size, std::int64_t atMs = 0) { input.push_back({"", atMs, size}); }
  void stopFromOutside(std::int64_t atMs = 0) { input.push_back({"", atMs, std::nullopt, true}); }
  void continueFromOutside(std::int64_t atMs = 0) {
    input.push_back({"", atMs, std::nullopt, false, true});
  }

  bool stdoutIsTerminal() const override { return stdoutTerminal; }
  bool stdinIsTerminal() const override { return stdinTerminal; }
  std::optional<TerminalSize> size() const override { return terminalSize; }
  bool erasesInCurrentColours() const override { return backgroundColourErase; }
  void takeOver() override {
    ++takeOvers;
    events.push_back("takeOver");
  }
  void handBack() override {
    ++handBacks;
    events.push_back("handBack");
  }
  void write(std::string_view bytes) override {
    output += bytes;
    ++writes;
    if (log) log->add("write", std::string(bytes));
  }

  ReadResult read(char* buffer, std::size_t capacity, int timeoutMs) override {
    if (input.empty()) {
      if (inputEnds) return {ReadStatus::kEndOfInput, 0};
      if (timeoutMs > 0) time.nowMsValue += timeoutMs;
      return {ReadStatus::kNothingYet, 0};
    }
    Chunk& next = input.front();
    if (next.arrivesAtMs > time.nowMsValue) {
      if (timeoutMs == 0) return {ReadStatus::kNothingYet, 0};
      ++readsThatWaited;
      const std::int64_t wakeAt = timeoutMs < 0
                                      ? next.arrivesAtMs
                                      : std::min(next.arrivesAtMs, time.nowMsValue + timeoutMs);
      time.nowMsValue = wakeAt;
      if (next.arrivesAtMs > time.nowMsValue) return {ReadStatus::kNothingYet, 0};
    }
    if (next.resizeTo || next.stop || next.resume) {
      // An event wakes the wait and reads nothing.
      if (next.resizeTo) {
        terminalSize = next.resizeTo;
        pending.resized = true;
      }
      pending.stopRequested = pending.stopRequested || next.stop;
      pending.continued = pending.continued || next.resume;
      input.pop_front();
      return {ReadStatus::kNothingYet, 0};
    }
    const std::size_t count = std::min(capacity, next.bytes.size());
    std::memcpy(buffer, next.bytes.data(), count);
    if (log) log->add("read", next.bytes.substr(0, count));
    next.bytes.erase(0, count);
    if (next.bytes.empty()) input.pop_front();
    return {ReadStatus::kData, count};
  }

  void discardTypeAhead() override {
    ++discards;
    events.push_back("discard");
    while (!input.empty() && input.front().arrivesAtMs <= time.nowMsValue) input.pop_front();
  }
  void ringBell() override {
    ++bells;
    events.push_back("bell");
  }
  void setSignalHandBack(std::string_view atCursor, std::string_view fromRest) override {
    signalHandBack = atCursor;
    signalHandBackFromRest = fromRest;
    events.push_back("setSignalHandBack");
  }
  void setCursorAtRest(bool atRest) override { cursorAtRest = atRest; }
  // What a fatal signal would write now.
  const std::string& signalHandBackNow() const {
    return cursorAtRest ? signalHandBackFromRest : signalHandBack;
  }
  TerminalEvents takeEvents() override { return std::exchange(pending, TerminalEvents{}); }
  bool inForeground() const override { return foreground; }
  void suspendProcess() override {
    events.push_back("suspend");
    outputAtSuspend = output;
    unreadAtSuspend = 0;
    for (const Chunk& chunk : input) {
      if (chunk.arrivesAtMs <= time.nowMsValue) unreadAtSuspend += chunk.bytes.size();
    }
    if (sizeWhileStopped) terminalSize = sizeWhileStopped;
  }
  void resumeRawMode() override { events.push_back("resumeRawMode"); }
};

class FixedCalendarClock final : public CalendarClock {
 public:
  explicit FixedCalendarClock(CalendarDate date) : date_(date) {}
  CalendarDate today() override {
    ++reads;
    if (log) log->add("today");
    return date_;
  }
  void set(CalendarDate date) { date_ = date; }
  int reads = 0;
  CallLog* log = nullptr;

 private:
  CalendarDate date_;
};

}  // namespace tallimer
