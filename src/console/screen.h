#pragma once
// The character-cell screen as plain data: cells, the cursor with its pending
// wrap, the text window of rows 1 to R-1 and the blank row R. It knows nothing
// of escape sequences; the renderer turns it into bytes.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "console/display_text.h"

namespace tallimer {

inline constexpr std::uint8_t kTextAttribute = 7;  // light grey on black

// A print leaves the cursor after the text (printText) or ends the line (printLine).
enum class PrintAs { kText, kLine };

struct Cell {
  char32_t glyph = U' ';
  std::uint8_t attribute = kTextAttribute;
  friend bool operator==(const Cell&, const Cell&) = default;
};

class Screen {
 public:
  Screen(int rows, int columns);

  int rows() const { return rows_; }
  int columns() const { return columns_; }
  int cursorRow() const { return cursorRow_; }
  // 1 to columns()+1; columns()+1 means column C was just written and the wrap is pending.
  int cursorColumn() const { return cursorColumn_; }
  // 1-based.
  const Cell& cell(int row, int column) const;
  // How many times the text window has scrolled up since the screen was made.
  std::uint64_t scrolledLines() const { return scrolledLines_; }

  // Blanks every cell, row R included, and puts the cursor at row 1, column 1.
  void clear();
  // Moves the cursor; false (and no move) when the row is outside 1..R or the column outside 1..C.
  bool placeCursor(int row, int column);
  // printText or printLine, with the fit rule. `ringBell` is called where a
  // bell code stands, in order with the output.
  void print(std::span<const DisplayChar> text, PrintAs as,
             const std::function<void()>& ringBell = {});
  // Moves to column 1 of the next row, scrolling the window at its bottom row or on row R.
  void lineEnd();
  // One character by the character rule, no fit rule (the error report uses this).
  void putChar(char32_t glyph);
  // Blanks row R (the console's hand-back does this).
  void blankLastRow();
  // Takes a new size as a terminal does, without reflowing: when the window gets
  // shorter, rows leave at its top only as far as the cursor's row needs to stay
  // in it, and rows that grow come blank at the bottom; every row is cut or padded
  // to the new width. Row R keeps what row R held, so it stays blank in this
  // program. A cursor on row R stays on row R; a cursor beyond the new width waits
  // at the pending wrap. Throws as the constructor does for a size below 2 x 1.
  void resize(int rows, int columns);

 private:
  int windowBottom() const { return rows_ - 1; }
  std::size_t indexOf(int row, int column) const;
  Cell& cellAt(int row, int column);
  void scrollWindow();
  void applyControl(std::uint8_t code, const std::function<void()>& ringBell);
  void tab();
  void moveRight();
  void moveLeft();
  // The cells are made on the first write: a redirected run, which never
  // draws, only keeps the size and the cursor.
  void makeCells();

  int rows_;
  int columns_;
  int cursorRow_ = 1;
  int cursorColumn_ = 1;
  std::uint64_t scrolledLines_ = 0;
  std::vector<Cell> cells_;  // empty while every cell is blank and none was written
};

}  // namespace tallimer
