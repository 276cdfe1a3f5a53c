#pragma once
// The character-cell screen as plain data: cells, the cursor with its pending
// wrap, the text window of rows 1 to R-1 and the blank row R. It knows nothing
// of escape sequences; the renderer turns it into bytes.
//
// Cells count columns as terminals do: a wide character takes two cells and
// never splits across the right margin, and a character of no columns (a
// combining mark, a joiner) rides on the cell before it. The rows are shared
// between copies until one of them writes, so that a copy, a scroll and a
// clear cost a pointer per row, and rows that two screens share are the same.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "console/display_text.h"

namespace tallimer {

inline constexpr std::uint8_t kTextAttribute = 7;  // light grey on black

// A print leaves the cursor after the text (printText) or ends the line (printLine).
enum class PrintAs { kText, kLine };

enum class CellWidth : std::uint8_t {
  kNarrow,     // a character of one column
  kWide,       // the first of a wide character's two cells, which holds it
  kWideRight,  // the second: covered by the cell before it, a blank glyph and no marks
};

// Marks beyond these on one character are dropped: no script needs more, and
// a cell stays a fixed size.
inline constexpr std::size_t kMarksPerCell = 4;

struct Cell {
  char32_t glyph = U' ';
  std::uint8_t attribute = kTextAttribute;
  CellWidth width = CellWidth::kNarrow;
  // The characters of no columns that ride on the glyph, in order; 0 after the last.
  std::array<char32_t, kMarksPerCell> marks{};
  bool hasMarks() const { return marks[0] != 0; }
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
  // Where the terminal's cursor rests between prints: right after the text
  // that the last print ended with printLine, while the cursor stands at
  // column 1 of the row below it (a reader finds the question there while its
  // key is awaited); after any other step, the cursor itself. The column
  // counts as the cursor's does.
  int restRow() const { return restColumn_ != 0 ? cursorRow_ - 1 : cursorRow_; }
  int restColumn() const { return restColumn_ != 0 ? restColumn_ : cursorColumn_; }
  bool restsAwayFromCursor() const { return restColumn_ != 0; }
  // 1-based.
  const Cell& cell(int row, int column) const;
  std::span<const Cell> row(int row) const;
  // True when this screen's `row` and other's `otherRow` are one row, shared
  // since a copy and written by neither: then they hold the same cells. Rows
  // that are not shared may still be equal.
  bool sharesRow(int row, const Screen& other, int otherRow) const;
  // True for a row that holds nothing since a clear, a scroll or the start: no
  // cell of it has been written since. (A row written with blanks says false.)
  bool isClearedRow(int row) const;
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
  // One character by the character rule, no fit rule (the error report uses
  // this). A wide one that does not fit the row's rest goes to the next row; one
  // of no columns joins the cell before the cursor, or, at column 1, stands on a
  // blank cell of its own. One the display has no place for, and a wide one on
  // a screen of one column, is written as U+FFFD. Writing over either cell of a
  // wide character blanks its other cell.
  void putChar(char32_t glyph);
  // Blanks row R (the console's hand-back does this).
  void blankLastRow();
  // Takes a new size as a terminal does, without reflowing: when the window gets
  // shorter, rows leave at its top only as far as the cursor's row needs to stay
  // in it, and rows that grow come blank at the bottom; every row is cut or padded
  // to the new width, and a wide character that the cut splits becomes a blank. Row R keeps what
  // row R held, so it stays blank in this program. A cursor on row R stays on row R; a cursor
  // beyond the new width waits at the pending wrap. Throws as the constructor does for a size below
  // 2 x 1.
  void resize(int rows, int columns);

 private:
  using Row = std::vector<Cell>;

  int windowBottom() const { return rows_ - 1; }
  // The row's cells, its own from now on: copied first when another screen or row shares them.
  Row& writableRow(int row);
  // printLine's line end, which leaves the rest right after the text.
  void endLineAfterText();
  void writeCell(char32_t glyph, int columns);
  void joinPreviousCell(char32_t mark);
  void scrollWindow();
  void applyControl(std::uint8_t code, const std::function<void()>& ringBell);
  void tab();
  void moveRight();
  void moveLeft();

  int rows_;
  int columns_;
  int cursorRow_ = 1;
  int cursorColumn_ = 1;
  // The rest's column on the row above the cursor; 0 when the cursor is the rest.
  int restColumn_ = 0;
  std::uint64_t scrolledLines_ = 0;
  std::vector<std::shared_ptr<Row>> cells_;  // row 1 first
  std::shared_ptr<Row> clearedRow_;          // what every cleared row shares
};

}  // namespace tallimer
