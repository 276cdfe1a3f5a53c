// Random prints, cursor placements, clears, direct writes and resizes on screens
// of several sizes, with wide and combining characters among the text. After
// every step the model keeps its invariants (cursor in 1..R and 1..C+1,
// attribute 7 everywhere, row R left alone, every wide character whole, marks
// only of no columns), and the bytes the renderer sends, replayed over what the
// terminal showed, give the model's cells, blanks erased on a terminal that
// erases in the current colours or painted on one that does not.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "console/display_text.h"
#include "console/renderer.h"
#include "console/screen.h"
#include "text/utf8.h"
#include "vt_replay.h"

namespace tallimer {
namespace {

void check(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "screen_fuzz: %s\n", what);
  std::abort();
}

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool empty() const { return at_ >= size_; }
  std::uint8_t byte() { return empty() ? 0 : data_[at_++]; }
  std::string_view bytes(std::size_t count) {
    count = std::min(count, size_ - std::min(at_, size_));
    const std::string_view piece(reinterpret_cast<const char*>(data_ + at_), count);
    at_ += count;
    return piece;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

struct Geometry {
  int rows;
  int columns;
};

constexpr Geometry kGeometries[] = {{25, 80},  {2, 1},   {3, 5}, {8, 80},
                                    {40, 100}, {25, 40}, {4, 9}, {5, 2}};

// Characters that make the columns differ from the characters: wide ones, marks
// and joiners, one with no place on the display, and a few plain ones and
// controls to put them among.
constexpr char32_t kAlphabet[] = {
    U'a',      U' ',          U'\u96FB', U'\u8A71',     U'\u0301', U'\u0302', U'\u200D', U'\uFE0F',
    U'\u00E9', U'\U0001F600', U'\u3000', U'\U0001F469', U'\u202E', U'\t',     U'\n',     U'\x1c',
    U'\x1d',   U'\x1e',       U'\x1f',   U'\v',         U'\u1160', U'\uFF21', U'z',      U'\u20DD',
};

// `count` characters of the alphabet, as the UTF-8 of a bill's name.
std::string alphabetText(Input& input, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count && !input.empty(); ++i) {
    appendUtf8(text, kAlphabet[input.byte() % std::size(kAlphabet)]);
  }
  return text;
}

std::vector<Cell> lastRow(const Screen& screen) {
  std::vector<Cell> row;
  for (int column = 1; column <= screen.columns(); ++column) {
    row.push_back(screen.cell(screen.rows(), column));
  }
  return row;
}

bool isBlank(const std::vector<Cell>& cells) {
  for (const Cell& cell : cells) {
    if (cell != Cell{}) return false;
  }
  return true;
}

void checkModel(const Screen& screen, std::uint64_t scrolledBefore) {
  check(screen.cursorRow() >= 1 && screen.cursorRow() <= screen.rows(), "cursor row out of range");
  check(screen.cursorColumn() >= 1 && screen.cursorColumn() <= screen.columns() + 1,
        "cursor column out of range");
  check(screen.scrolledLines() >= scrolledBefore, "scroll count went back");
  for (int row = 1; row <= screen.rows(); ++row) {
    for (int column = 1; column <= screen.columns(); ++column) {
      const Cell& cell = screen.cell(row, column);
      check(cell.attribute == kTextAttribute, "attribute is not 7");
      const bool wideBefore = column > 1 && screen.cell(row, column - 1).width == CellWidth::kWide;
      check((cell.width == CellWidth::kWideRight) == wideBefore, "a wide character not whole");
      const int columns = displayColumns(cell.glyph);
      if (cell.width == CellWidth::kWide) check(columns == 2, "a narrow glyph in two cells");
      if (cell.width == CellWidth::kNarrow) check(columns == 1, "a glyph not of one column");
      if (cell.width == CellWidth::kWideRight) {
        check(cell.glyph == U' ' && !cell.hasMarks(), "the second cell of a wide one holds text");
      }
      for (const char32_t mark : cell.marks) {
        check(mark == 0 || displayColumns(mark) == 0, "a mark that takes columns");
      }
    }
    const Cell& last = screen.cell(row, screen.columns());
    check(last.width != CellWidth::kWide, "a wide character split by the right margin");
  }
}

void checkReplay(const testing::VtReplay& terminal, const Screen& screen) {
  check(terminal.faults().empty(), "renderer sent something a terminal would act on");
  check(terminal.differences(screen).empty(), "replayed terminal differs from the model");
  check(!terminal.cursorVisible(), "cursor shown during the run");
}

// Row R after a resize: what it held, cut or padded to the new width; a wide
// character that the cut splits becomes a blank.
void checkResizedLastRow(const std::vector<Cell>& before, const Screen& screen) {
  const std::vector<Cell> after = lastRow(screen);
  for (std::size_t column = 0; column < after.size(); ++column) {
    Cell kept = column < before.size() ? before[column] : Cell{};
    if (column + 1 == after.size() && kept.width == CellWidth::kWide) kept = Cell{};
    check(after[column] == kept, "row R not kept by a resize");
  }
}

struct StepResult {
  bool blanking = false;  // may have blanked row R (a clear, code 12, blankLastRow)
  bool resized = false;
};

StepResult step(Input& input, Screen& screen) {
  const std::uint8_t operation = input.byte();
  switch (operation % 7) {
    case 0:
    case 1: {
      const std::size_t length = operation & 0x40 ? input.byte() : input.byte() % 24;
      const std::vector<DisplayChar> text = toDisplayChars(
          operation & 0x20 ? alphabetText(input, length) : std::string(input.bytes(length)));
      std::size_t bells = 0;
      std::size_t expectedBells = 0;
      bool clears = false;
      for (const DisplayChar& character : text) {
        expectedBells += character.control == 7;
        clears = clears || character.control == 12;
      }
      screen.print(text, (operation & 0x08) != 0 ? PrintAs::kLine : PrintAs::kText,
                   [&] { ++bells; });
      check(bells == expectedBells, "bell count differs from the bell codes");
      return {clears};
    }
    case 2: {
      const int row = input.byte() % (screen.rows() + 5) - 2;
      const int column = input.byte() % (screen.columns() + 5) - 2;
      const bool valid =
          row >= 1 && row <= screen.rows() && column >= 1 && column <= screen.columns();
      const int rowBefore = screen.cursorRow();
      const int columnBefore = screen.cursorColumn();
      check(screen.placeCursor(row, column) == valid, "placeCursor bounds");
      check(valid ? screen.cursorRow() == row && screen.cursorColumn() == column
                  : screen.cursorRow() == rowBefore && screen.cursorColumn() == columnBefore,
            "placeCursor moved wrongly");
      return {};
    }
    case 3:
      screen.clear();
      check(screen.cursorRow() == 1 && screen.cursorColumn() == 1, "clear did not home the cursor");
      return {true};
    case 4: {
      const char32_t glyph = operation & 0x20
                                 ? kAlphabet[input.byte() % std::size(kAlphabet)]
                                 : static_cast<char32_t>(input.byte()) << 8 | input.byte();
      screen.putChar(glyph);
      if (operation & 0x08) screen.lineEnd();
      return {};
    }
    case 5: {
      const int rows = 2 + input.byte() % 40;
      const int columns = 1 + input.byte() % 100;
      const std::vector<Cell> rowRBefore = lastRow(screen);
      const bool onRowR = screen.cursorRow() == screen.rows();
      screen.resize(rows, columns);
      check(screen.rows() == rows && screen.columns() == columns, "resize geometry");
      checkResizedLastRow(rowRBefore, screen);
      check(onRowR == (screen.cursorRow() == rows), "resize moved the cursor onto or off row R");
      check(onRowR || screen.cursorRow() <= rows - 1, "resize left the cursor outside the window");
      return {false, true};
    }
    default:
      screen.blankLastRow();
      check(isBlank(lastRow(screen)), "row R not blanked");
      return {true};
  }
}

}  // namespace
}  // namespace tallimer

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tallimer;
  Input input(data, size);
  const std::uint8_t first = input.byte();
  const Geometry geometry = kGeometries[first % std::size(kGeometries)];
  // Blanks erased on a terminal with background-colour erase, or painted on one without.
  const Blanks blanks = (first & 0x80) != 0 ? Blanks::kPainted : Blanks::kErased;
  const bool erases = blanks == Blanks::kErased;
  Screen screen(geometry.rows, geometry.columns);
  testing::VtReplay terminal(geometry.rows, geometry.columns, erases);
  terminal.fill(U'#');
  terminal.feed(renderFrame(nullptr, screen, blanks));
  checkReplay(terminal, screen);
  Screen shown = screen;
  bool placedOnRowR = false;

  for (int steps = 0; !input.empty() && steps < 200; ++steps) {
    const std::vector<Cell> rowRBefore = lastRow(screen);
    const bool startedOnRowR = screen.cursorRow() == screen.rows();
    const std::uint64_t scrolledBefore = screen.scrolledLines();
    const StepResult result = step(input, screen);
    checkModel(screen, scrolledBefore);
    if (result.resized) {
      // The terminal's contents after a resize are its own affair: the console
      // draws the whole screen over whatever it shows.
      terminal = testing::VtReplay(screen.rows(), screen.columns(), erases);
      terminal.fill(U'#');
      terminal.feed(renderFrame(nullptr, screen, blanks));
      checkReplay(terminal, screen);
      shown = screen;
      continue;
    }
    const bool blanking = result.blanking;

    // Row R changes only by text written while the cursor stands on it, or by being blanked.
    const std::vector<Cell> rowRAfter = lastRow(screen);
    if (!startedOnRowR) {
      check(rowRAfter == rowRBefore || (isBlank(rowRAfter) && blanking) ||
                (isBlank(rowRAfter) && isBlank(rowRBefore)),
            "row R changed");
    }
    // Text can reach row R only after the cursor stood on it since it was last blank.
    placedOnRowR = (placedOnRowR && !isBlank(rowRAfter)) || screen.cursorRow() == screen.rows();
    check(placedOnRowR || isBlank(rowRAfter), "row R holds text it was never given");

    if (input.empty() || (input.byte() & 1)) {
      const std::string frame = renderFrame(&shown, screen, blanks);
      check(frame.size() <= renderFrame(nullptr, screen, blanks).size(),
            "a diff longer than a redraw");
      terminal.feed(frame);
      checkReplay(terminal, screen);
      shown = screen;
    }
  }
  terminal.feed(renderFrame(&shown, screen, blanks));
  checkReplay(terminal, screen);
  terminal.feed(renderHandBack(screen));
  check(terminal.faults().empty() && terminal.cursorVisible(), "hand-back");
  return 0;
}
