#include "console/screen.h"

#include <algorithm>
#include <stdexcept>

namespace tallimer {
namespace {

constexpr int kTabWidth = 8;
constexpr Cell kBlank{};

// The fit rule's count: the columns of the text's characters, a control taking one.
int columnsOf(std::span<const DisplayChar> text) {
  int columns = 0;
  for (const DisplayChar& character : text) {
    const int glyphColumns = character.control != 0 ? 1 : displayColumns(character.glyph);
    columns += glyphColumns < 0 ? 1 : glyphColumns;  // U+FFFD in its place
  }
  return columns;
}

}  // namespace

Screen::Screen(int rows, int columns) : rows_(rows), columns_(columns) {
  // The text window needs a row above the function-key line.
  if (rows < 2 || columns < 1) throw std::invalid_argument("screen too small");
  clearedRow_ = std::make_shared<Row>(static_cast<std::size_t>(columns), kBlank);
  cells_.assign(static_cast<std::size_t>(rows), clearedRow_);
}

Screen::Row& Screen::writableRow(int row) {
  std::shared_ptr<Row>& cells = cells_[static_cast<std::size_t>(row - 1)];
  // The cleared row is always shared, with clearedRow_ at least.
  if (cells.use_count() > 1) cells = std::make_shared<Row>(*cells);
  return *cells;
}

const Cell& Screen::cell(int row, int column) const {
  return (*cells_[static_cast<std::size_t>(row - 1)])[static_cast<std::size_t>(column - 1)];
}

std::span<const Cell> Screen::row(int row) const {
  return *cells_[static_cast<std::size_t>(row - 1)];
}

bool Screen::sharesRow(int row, const Screen& other, int otherRow) const {
  return cells_[static_cast<std::size_t>(row - 1)] ==
         other.cells_[static_cast<std::size_t>(otherRow - 1)];
}

bool Screen::isClearedRow(int row) const {
  return cells_[static_cast<std::size_t>(row - 1)] == clearedRow_;
}

void Screen::clear() {
  std::fill(cells_.begin(), cells_.end(), clearedRow_);
  cursorRow_ = 1;
  cursorColumn_ = 1;
  restColumn_ = 0;
}

bool Screen::placeCursor(int row, int column) {
  if (row < 1 || row > rows_ || column < 1 || column > columns_) return false;
  cursorRow_ = row;
  cursorColumn_ = column;
  restColumn_ = 0;
  return true;
}

void Screen::print(std::span<const DisplayChar> text, PrintAs as,
                   const std::function<void()>& ringBell) {
  const int columnsLeft = columns_ - cursorColumn_ + 1;
  if (cursorColumn_ != 1 && columnsOf(text) > columnsLeft) lineEnd();
  for (const DisplayChar& character : text) {
    if (character.control != 0) {
      applyControl(character.control, ringBell);
    } else {
      putChar(character.glyph);
    }
  }
  restColumn_ = 0;
  if (as == PrintAs::kLine) endLineAfterText();
}

void Screen::endLineAfterText() {
  const int textRow = cursorRow_;
  const int textEnd = cursorColumn_;
  const std::uint64_t scrolledBefore = scrolledLines_;
  lineEnd();
  // The text's row after the line end: one up when the window scrolled. Text
  // on row R stays there, below the cursor, and a scroll of a window of one
  // row takes the text away: then the cursor is the rest.
  const int shownAt = textRow - static_cast<int>(scrolledLines_ - scrolledBefore);
  if (textRow < rows_ && shownAt >= 1 && shownAt == cursorRow_ - 1) restColumn_ = textEnd;
}

void Screen::lineEnd() {
  restColumn_ = 0;
  cursorColumn_ = 1;
  if (cursorRow_ >= windowBottom()) {
    scrollWindow();
    cursorRow_ = windowBottom();
  } else {
    ++cursorRow_;
  }
}

void Screen::putChar(char32_t glyph) {
  restColumn_ = 0;
  int columns = displayColumns(glyph);
  if (columns < 0 || columns > columns_) {
    glyph = U'\uFFFD';
    columns = 1;
  }
  if (columns == 0) {
    joinPreviousCell(glyph);
    return;
  }
  // The pending wrap, or a wide character at column C: it goes whole to the
  // next row, and what column C holds stays, as terminals leave it.
  if (cursorColumn_ > columns_ - columns + 1) lineEnd();
  writeCell(glyph, columns);
}

void Screen::writeCell(char32_t glyph, int columns) {
  Row& cells = writableRow(cursorRow_);
  const auto at = static_cast<std::size_t>(cursorColumn_ - 1);
  // A wide character partly written over is gone whole, as on a terminal.
  const auto breakWide = [&cells](std::size_t column) {
    if (cells[column].width == CellWidth::kWideRight) cells[column - 1] = kBlank;
    if (cells[column].width == CellWidth::kWide) cells[column + 1] = kBlank;
    cells[column] = kBlank;
  };
  breakWide(at);
  if (columns == 2) {
    breakWide(at + 1);
    cells[at] = Cell{glyph, kTextAttribute, CellWidth::kWide};
    cells[at + 1] = Cell{U' ', kTextAttribute, CellWidth::kWideRight};
  } else {
    cells[at] = Cell{glyph, kTextAttribute};
  }
  cursorColumn_ += columns;
}

void Screen::joinPreviousCell(char32_t mark) {
  if (cursorColumn_ == 1) writeCell(U' ', 1);  // no base on this row: a blank of its own
  Row& cells = writableRow(cursorRow_);
  auto base = static_cast<std::size_t>(cursorColumn_ - 2);
  if (cells[base].width == CellWidth::kWideRight) --base;
  for (char32_t& slot : cells[base].marks) {
    if (slot == 0) {
      slot = mark;
      return;
    }
  }
}

void Screen::blankLastRow() {
  cells_.back() = clearedRow_;
}

void Screen::resize(int rows, int columns) {
  Screen resized(rows, columns);
  const bool onLastRow = cursorRow_ == rows_;
  // The row that must stay in view: the cursor's, or the window's bottom row
  // while the cursor stands on row R.
  const int keptRow = onLastRow ? windowBottom() : cursorRow_;
  const int leavingAtTop = std::max(0, keptRow - resized.windowBottom());
  const auto copyRow = [&](int from, int to) {
    std::shared_ptr<Row>& target = resized.cells_[static_cast<std::size_t>(to - 1)];
    const std::shared_ptr<Row>& source = cells_[static_cast<std::size_t>(from - 1)];
    if (source == clearedRow_) return;  // the new screen's own cleared row is in place
    if (columns == columns_) {
      target = source;
      return;
    }
    target = std::make_shared<Row>(*resized.clearedRow_);
    Row& cells = *target;
    const auto width = static_cast<std::size_t>(std::min(columns_, columns));
    std::copy_n(source->begin(), width, cells.begin());
    if (cells[width - 1].width == CellWidth::kWide) cells[width - 1] = kBlank;
  };
  for (int row = 1; row <= resized.windowBottom() && row + leavingAtTop <= windowBottom(); ++row) {
    copyRow(row + leavingAtTop, row);
  }
  copyRow(rows_, resized.rows_);
  resized.cursorRow_ = onLastRow ? resized.rows_ : cursorRow_ - leavingAtTop;
  resized.cursorColumn_ = std::min(cursorColumn_, columns + 1);
  // The rest stays right after its text, as far as the new width shows it,
  // while its row is still in view.
  if (restColumn_ != 0 && resized.cursorRow_ >= 2) {
    resized.restColumn_ = std::min(restColumn_, columns + 1);
  }
  resized.scrolledLines_ = scrolledLines_;
  *this = std::move(resized);
}

void Screen::scrollWindow() {
  const auto bottom = cells_.begin() + windowBottom();
  std::rotate(cells_.begin(), cells_.begin() + 1, bottom);
  *std::prev(bottom) = clearedRow_;
  ++scrolledLines_;
}

void Screen::tab() {
  // Stops at 9, 17, 25, ... and at the pending-wrap column, so a tab never
  // runs on into the next row on a width that is not a multiple of 8.
  do {
    putChar(U' ');
  } while ((cursorColumn_ - 1) % kTabWidth != 0 && cursorColumn_ != columns_ + 1);
}

void Screen::applyControl(std::uint8_t code, const std::function<void()>& ringBell) {
  switch (code) {
    case 7:
      if (ringBell) ringBell();
      break;
    case 9:
      tab();
      break;
    case 10:
    case 13:
      lineEnd();
      break;
    case 11:
      cursorRow_ = 1;
      cursorColumn_ = 1;
      break;
    case 12:
      clear();
      break;
    case 28:
      moveRight();
      break;
    case 29:
      moveLeft();
      break;
    case 30:
      if (cursorRow_ != 1 && cursorRow_ != rows_) --cursorRow_;
      break;
    case 31:
      if (cursorRow_ < windowBottom()) ++cursorRow_;
      break;
    default:
      break;
  }
}

void Screen::moveRight() {
  if (cursorColumn_ < columns_) {
    ++cursorColumn_;
    return;
  }
  // From column C (or the pending wrap after it) to the next row's start;
  // the window's bottom row and row R have no next row to go to.
  if (cursorRow_ >= windowBottom()) return;
  ++cursorRow_;
  cursorColumn_ = 1;
}

void Screen::moveLeft() {
  if (cursorColumn_ > 1) {
    --cursorColumn_;
    return;
  }
  if (cursorRow_ == 1) return;
  --cursorRow_;
  cursorColumn_ = columns_;
}

}  // namespace tallimer
