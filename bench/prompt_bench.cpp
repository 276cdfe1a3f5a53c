// The time of one payment prompt on terminals of growing size: the prompt's
// prints and its answer through the console, the renderer's frames included,
// into a terminal that only collects the bytes. The screen is full of earlier
// prompts, so that every line of this one scrolls the window, as it does from
// the fourth bill or so on: the case where the rows that change are few and
// the rows on the screen are many. Once on a terminal that erases in the
// current colours, and once on one that does not, where every blank cell that
// an erase or a scroll leaves is painted.

#include <benchmark/benchmark.h>

#include <string>

#include "console/console.h"
#include "fake_terminal.h"
#include "fake_tune_player.h"
#include "reminder/bill_table.h"
#include "reminder/payment_prompt.h"

namespace {

using namespace tallimer;

void prompt(benchmark::State& state, const char* name, bool backgroundColourErase = true) {
  FakeTerminal terminal;
  terminal.backgroundColourErase = backgroundColourErase;
  terminal.terminalSize =
      TerminalSize{static_cast<int>(state.range(0)), static_cast<int>(state.range(1))};
  FixedCalendarClock calendar{{1993, 5, 17}};
  FakeTunePlayer tune;
  Console console(terminal, terminal.time, calendar, tune);
  console.startConsole();
  console.clearScreen();
  for (int line = 0; line < 7; ++line) console.printLine("banner line");
  console.placeCursor(10, 1);
  BillEntry bill{name, "1", "N"};
  const auto answered = [&] {
    terminal.type("n", terminal.time.nowMsValue);
    showPaymentPrompt(bill, console, tune);
  };
  for (int row = 10; row < terminal.terminalSize->rows + 8; row += 4) answered();
  terminal.output.clear();
  std::size_t bytes = 0;
  for (auto _ : state) {
    answered();
    bytes += terminal.output.size();
    terminal.output.clear();
    tune.played.clear();
  }
  state.counters["bytes_per_prompt"] =
      benchmark::Counter(static_cast<double>(bytes) / static_cast<double>(state.iterations()));
}

void BM_Prompt(benchmark::State& state) {
  prompt(state, "Phone");
}
void BM_PromptWideName(benchmark::State& state) {
  prompt(state, "\xE9\x9B\xBB\xE8\xA9\xB1 cafe\xCC\x81");
}
void BM_PromptPainted(benchmark::State& state) {
  prompt(state, "Phone", false);
}

// {rows, columns}
BENCHMARK(BM_Prompt)
    ->Args({25, 80})
    ->Args({255, 255})
    ->Args({200, 500})
    ->Args({1000, 1000})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PromptWideName)
    ->Args({25, 80})
    ->Args({255, 255})
    ->Args({200, 500})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PromptPainted)
    ->Args({25, 80})
    ->Args({255, 255})
    ->Args({200, 500})
    ->Args({1000, 1000})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
