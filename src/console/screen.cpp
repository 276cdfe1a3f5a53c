#include "console/screen.h"

#include <algorithm>
#include <stdexcept>

namespace tallimer {
namespace {

constexpr int kTabWidth = 8;
constexpr Cell kBlank{};

}  // namespace

Screen::Screen(int rows, int columns) : rows_(rows), columns_(columns) {
  // The text window needs a row above the function-key line.
  if (rows < 2 || columns < 1) throw std::invalid_argument("screen too small");
}

void Screen::makeCells() {
  if (cells_.empty()) {
    cells_.assign(static_cast<std::size_t>(rows_) * static_cast<std::size_t>(columns_), kBlank);
  }
}

std::size_t Screen::indexOf(int row, int column) const {
  return static_cast<std::size_t>(row - 1) * static_cast<std::size_t>(columns_) +
         static_cast<std::size_t>(column - 1);
}

const Cell& Screen::cell(int row, int column) const {
  return cells_.empty() ? kBlank : cells_[indexOf(row, column)];
}

Cell& Screen::cellAt(int row, int column) {
  makeCells();
  return cells_[indexOf(row, column)];
}

void Screen::clear() {
  std::fill(cells_.begin(), cells_.end(), kBlank);
  cursorRow_ = 1;
  cursorColumn_ = 1;
}

bool Screen::placeCursor(int row, int column) {
  if (row < 1 || row > rows_ || column < 1 || column > columns_) return false;
  cursorRow_ = row;
  cursorColumn_ = column;
  return true;
}

void Screen::print(std::span<const DisplayChar> text, PrintAs as,
                   const std::function<void()>& ringBell) {
  const int columnsLeft = columns_ - cursorColumn_ + 1;
  if (cursorColumn_ != 1 && std::ssize(text) > columnsLeft) lineEnd();
  for (const DisplayChar& character : text) {
    if (character.control != 0) {
      applyControl(character.control, ringBell);
    } else {
      putChar(character.glyph);
    }
  }
  if (as == PrintAs::kLine) lineEnd();
}

void Screen::lineEnd() {
  cursorColumn_ = 1;
  if (cursorRow_ >= windowBottom()) {
    scrollWindow();
    cursorRow_ = windowBottom();
  } else {
    ++cursorRow_;
  }
}

void Screen::putChar(char32_t glyph) {
  if (cursorColumn_ > columns_) lineEnd();
  cellAt(cursorRow_, cursorColumn_) = Cell{glyph, kTextAttribute};
  ++cursorColumn_;
}

void Screen::blankLastRow() {
  if (cells_.empty()) return;
  std::fill(cells_.end() - columns_, cells_.end(), kBlank);
}

void Screen::resize(int rows, int columns) {
  Screen resized(rows, columns);
  const bool onLastRow = cursorRow_ == rows_;
  // The row that must stay in view: the cursor's, or the window's bottom row
  // while the cursor stands on row R.
  const int keptRow = onLastRow ? windowBottom() : cursorRow_;
  const int leavingAtTop = std::max(0, keptRow - resized.windowBottom());
  const int width = std::min(columns_, columns);
  const auto copyRow = [&](int from, int to) {
    const auto source = cells_.begin() + static_cast<std::ptrdiff_t>(indexOf(from, 1));
    std::copy(source, source + width,
              resized.cells_.begin() + static_cast<std::ptrdiff_t>(resized.indexOf(to, 1)));
  };
  // A screen never written stays blank at any size.
  if (!cells_.empty()) {
    resized.makeCells();
    for (int row = 1; row <= resized.windowBottom() && row + leavingAtTop <= windowBottom();
         ++row) {
      copyRow(row + leavingAtTop, row);
    }
    copyRow(rows_, resized.rows_);
  }
  resized.cursorRow_ = onLastRow ? resized.rows_ : cursorRow_ - leavingAtTop;
  resized.cursorColumn_ = std::min(cursorColumn_, columns + 1);
  resized.scrolledLines_ = scrolledLines_;
  *this = std::move(resized);
}

void Screen::scrollWindow() {
  const auto rowStart = [this](int row) {
    return cells_.begin() + static_cast<std::ptrdiff_t>(row - 1) * columns_;
  };
  ++scrolledLines_;
  if (cells_.empty()) return;
  std::copy(rowStart(2), rowStart(windowBottom() + 1), rowStart(1));
  std::fill(rowStart(windowBottom()), rowStart(windowBottom() + 1), kBlank);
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
