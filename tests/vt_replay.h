#pragma once
// A tiny terminal for tests: it interprets exactly the sequences the renderer
// sends (CUP, CUU, CUD, CUF, CUB, ED 0 and 2, EL, DECSTBM, SGR 0 / 0;37;40,
// DECTCEM, DECSC/DECRC, CR, LF and UTF-8 text) on a grid of cells, and records
// as a fault anything else, and anything a real terminal would do behind the
// renderer's back (an automatic wrap, a scroll outside the region, a relative
// move that a margin would stop, a control character in the text).
// Characters take the columns that the C library gives them, as on terminals
// that measure with it: a wide one two cells, one of no columns rides on the
// cell written just before it, or, as on the Linux console, takes a cell of
// its own. A terminal that measures otherwise must not be able to shift the
// row, so text or a relative move after a wide or combining character without
// a cursor position first is a fault too.
// What it was sent is also kept as a screen reader hears it: the characters
// written, CR and LF, in order, and nothing of the escape sequences.
// Erased cells, and the rows a scroll brings in, take the current colours on a
// terminal with background-colour erase, and the terminal's own without it.

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "console/display_text.h"
#include "console/screen.h"
#include "text/utf8.h"

namespace tallimer::testing {

class VtReplay {
 public:
  static constexpr std::uint8_t kDefaultColours = 0xFF;  // the terminal's own, before any SGR

  // Where a character of no columns goes.
  enum class Marks {
    kJoinTheCellBefore,
    kTakeACell,  // the Linux console and st: a cell of its own, as if one column
  };

  VtReplay(int rows, int columns, bool backgroundColourErase = true,
           Marks marks = Marks::kJoinTheCellBefore)
      : rows_(rows),
        columns_(columns),
        backgroundColourErase_(backgroundColourErase),
        marks_(marks),
        bottom_(rows),
        cells_(static_cast<std::size_t>(rows * columns), Cell{U' ', kDefaultColours}) {}

  // Puts `glyph` in every cell, as a terminal left full of someone else's output.
  void fill(char32_t glyph) {
    for (Cell& cell : cells_) cell = Cell{glyph, kDefaultColours};
  }

  void feed(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
      const auto byte = static_cast<unsigned char>(bytes[i]);
      if (byte == 0x1B) {
        lastWritten_ = {};
        i = escape(bytes, i + 1);
      } else if (byte == '\n' || byte == '\r') {
        lastWritten_ = {};
        heard_ += static_cast<char32_t>(byte);
        if (placeBeforeText_ || pendingWrap_) fault("CR or LF from a cursor not known");
        if (byte == '\n') lineFeed();
        column_ = byte == '\r' ? 1 : column_;
        pendingWrap_ = false;
        ++i;
      } else if (byte < 0x20 || byte == 0x7F) {
        fault("control byte " + std::to_string(byte));
        ++i;
      } else {
        i = text(bytes, i);
      }
    }
  }

  int rows() const { return rows_; }
  int columns() const { return columns_; }
  int cursorRow() const { return row_; }
  int cursorColumn() const { return column_; }
  bool cursorVisible() const { return cursorVisible_; }
  int regionTop() const { return top_; }
  int regionBottom() const { return bottom_; }
  std::uint8_t colours() const { return colours_; }
  const Cell& cell(int row, int column) const { return cells_[index(row, column)]; }
  const std::vector<std::string>& faults() const { return faults_; }
  // The characters written, with CR and LF, as a screen reader hears them.
  const std::u32string& heard() const { return heard_; }

  // Empty when the grid shows `screen` (cells, light grey on black, the
  // cursor at the model's rest, the pending wrap shown on column C); else what differs.
  std::string differences(const Screen& screen) const {
    if (screen.rows() != rows_ || screen.columns() != columns_) return "geometry differs";
    std::string out;
    for (int row = 1; row <= rows_; ++row) {
      for (int column = 1; column <= columns_; ++column) {
        Cell wanted = screen.cell(row, column);
        if (wanted.width == CellWidth::kNarrow && !isOneColumnPrintable(wanted.glyph)) {
          wanted.glyph = U'\uFFFD';
        }
        if (cell(row, column) != wanted) {
          out += "cell " + std::to_string(row) + "," + std::to_string(column) + " shows " +
                 describe(cell(row, column)) + ", wanted " + describe(wanted) + "\n";
        }
      }
    }
    const int wantedColumn = std::min(screen.restColumn(), columns_);
    if (row_ != screen.restRow() || column_ != wantedColumn) {
      out += "cursor at " + std::to_string(row_) + "," + std::to_string(column_) + ", wanted " +
             std::to_string(screen.restRow()) + "," + std::to_string(wantedColumn) + "\n";
    }
    return out;
  }

 private:
  std::size_t index(int row, int column) const {
    return static_cast<std::size_t>((row - 1) * columns_ + column - 1);
  }

  static std::string describe(const Cell& cell) {
    std::string out;
    appendUtf8(out, cell.glyph);
    for (const char32_t mark : cell.marks) {
      if (mark != 0) out += " U+" + std::to_string(static_cast<std::uint32_t>(mark));
    }
    const char* widths[] = {"", " (wide)", " (right of wide)"};
    return out + widths[static_cast<int>(cell.width)] + " attribute " +
           std::to_string(cell.attribute);
  }

  // A character written over either cell of a wide one leaves its other cell
  // blank, in `blank`'s colours: the terminal's own for text (as tmux leaves
  // it), so that only a renderer that paints that cell again shows the model.
  void breakWide(int row, int column, const Cell& blank = Cell{U' ', kDefaultColours}) {
    Cell& cell = cells_[index(row, column)];
    if (cell.width == CellWidth::kWideRight) cells_[index(row, column - 1)] = blank;
    if (cell.width == CellWidth::kWide) cells_[index(row, column + 1)] = blank;
    cell = blank;
  }
  void fault(std::string what) { faults_.push_back(std::move(what)); }
  Cell erased() const { return Cell{U' ', backgroundColourErase_ ? colours_ : kDefaultColours}; }

  void scrollRegionUp() {
    for (int row = top_; row < bottom_; ++row) {
      for (int column = 1; column <= columns_; ++column) {
        cells_[index(row, column)] = cells_[index(row + 1, column)];
      }
    }
    for (int column = 1; column <= columns_; ++column) cells_[index(bottom_, column)] = erased();
  }

  void lineFeed() {
    pendingWrap_ = false;
    if (row_ == bottom_) {
      if (top_ == 1 && bottom_ == rows_) fault("the whole screen scrolled");
      scrollRegionUp();
    } else if (row_ < rows_) {
      ++row_;
    }
  }

  std::size_t text(std::string_view bytes, std::size_t at) {
    const auto lead = static_cast<unsigned char>(bytes[at]);
    char32_t character = lead;
    std::size_t length = 1;
    if (lead >= 0x80) {
      const Utf8Scan scan = scanUtf8(bytes.substr(at));
      if (scan.status != ScanStatus::kComplete) {
        fault("not UTF-8 at byte " + std::to_string(at));
        return at + 1;
      }
      character = scan.character;
      length = scan.length;
    }
    const int width = displayColumns(character);
    if (width >= 0) heard_ += character;
    if (width < 0) {
      fault("not a printable character at byte " + std::to_string(at));
    } else if (width == 0 && marks_ == Marks::kTakeACell) {
      put(character, 1);
      placeBeforeText_ = true;
    } else if (width == 0) {
      joinLastWritten(character);
    } else {
      put(character, width);
    }
    return at + length;
  }

  void joinLastWritten(char32_t mark) {
    if (lastWritten_.row == 0) {
      fault("a character of no columns with no character written before it");
      return;
    }
    Cell& base = cells_[index(lastWritten_.row, lastWritten_.column)];
    const auto free = std::find(base.marks.begin(), base.marks.end(), char32_t{0});
    if (free == base.marks.end()) {
      fault("more marks on one character than a cell holds");
      return;
    }
    *free = mark;
    placeBeforeText_ = true;
  }

  void put(char32_t character, int width) {
    if (placeBeforeText_) fault("text after a wide or combining character without a CUP");
    if (pendingWrap_ || column_ + width - 1 > columns_) {
      fault("text after column C wrapped automatically");
      column_ = 1;
      lineFeed();
    }
    breakWide(row_, column_);
    if (width == 2) {
      breakWide(row_, column_ + 1);
      cells_[index(row_, column_)] = Cell{character, colours_, CellWidth::kWide};
      cells_[index(row_, column_ + 1)] = Cell{U' ', colours_, CellWidth::kWideRight};
      placeBeforeText_ = true;
    } else {
      cells_[index(row_, column_)] = Cell{character, colours_};
    }
    lastWritten_ = {row_, column_};
    if (column_ + width > columns_) {
      column_ = columns_;
      pendingWrap_ = true;
    } else {
      column_ += width;
    }
  }

  std::size_t escape(std::string_view bytes, std::size_t at) {
    if (at >= bytes.size()) {
      fault("ESC at the end");
      return at;
    }
    if (bytes[at] == '7') {
      saved_ = {row_, column_, colours_};
      return at + 1;
    }
    if (bytes[at] == '8') {
      row_ = saved_.row, column_ = saved_.column, colours_ = saved_.colours;
      pendingWrap_ = false;
      return at + 1;
    }
    if (bytes[at] != '[') {
      fault("ESC followed by " + std::string(1, bytes[at]));
      return at + 1;
    }
    std::size_t end = at + 1;
    while (end < bytes.size() && (bytes[end] < 0x40 || bytes[end] > 0x7E)) ++end;
    if (end >= bytes.size()) {
      fault("unfinished CSI");
      return end;
    }
    control(std::string(bytes.substr(at + 1, end - at - 1)), bytes[end]);
    return end + 1;
  }

  static std::vector<int> numbers(const std::string& parameters) {
    std::vector<int> values;
    std::size_t start = 0;
    while (start <= parameters.size()) {
      const std::size_t stop = std::min(parameters.find(';', start), parameters.size());
      const std::string piece = parameters.substr(start, stop - start);
      values.push_back(piece.empty() ? 0 : std::stoi(piece));
      start = stop + 1;
    }
    return values;
  }

  void control(const std::string& parameters, char final) {
    const std::string sequence = parameters + final;
    if (sequence == "?25l" || sequence == "?25h") {
      cursorVisible_ = final == 'h';
    } else if (sequence == "2J") {
      for (Cell& cell : cells_) cell = erased();
    } else if (sequence == "J") {
      breakWide(row_, column_, erased());  // the erase takes a wide character whole
      std::fill(cells_.begin() + static_cast<std::ptrdiff_t>(index(row_, column_)), cells_.end(),
                erased());
    } else if (sequence == "K") {
      breakWide(row_, column_, erased());  // the erase takes a wide character whole
      for (int column = column_; column <= columns_; ++column) {
        cells_[index(row_, column)] = erased();
      }
    } else if (sequence == "0;37;40m") {
      colours_ = kTextAttribute;
    } else if (sequence == "0m") {
      colours_ = kDefaultColours;
    } else if (final == 'H' && parameters.find_first_not_of("0123456789;") == std::string::npos) {
      const std::vector<int> at = numbers(parameters);
      if (at.size() != 2 || at[0] < 1 || at[0] > rows_ || at[1] < 1 || at[1] > columns_) {
        fault("CUP out of range: " + sequence);
        return;
      }
      row_ = at[0], column_ = at[1], pendingWrap_ = false, placeBeforeText_ = false;
    } else if (final == 'r' && parameters.find_first_not_of("0123456789;") == std::string::npos) {
      setRegion(parameters);
    } else if (final >= 'A' && final <= 'D' &&
               parameters.find_first_not_of("0123456789") == std::string::npos) {
      relativeMove(parameters.empty() ? 1 : std::stoi(parameters), final);
    } else {
      fault("unexpected sequence CSI " + sequence);
    }
  }

  // CUU, CUD, CUF, CUB. Terminals stop them at the margins, each in its own way
  // below the region: a move that a margin would stop is a fault.
  void relativeMove(int count, char final) {
    if (placeBeforeText_ || pendingWrap_) fault("relative move from a cursor not known");
    if (count < 1) fault("relative move by " + std::to_string(count));
    const int top = row_ >= top_ ? top_ : 1;
    const int bottom = row_ <= bottom_ ? bottom_ : rows_;
    int row = row_, column = column_;
    if (final == 'A') row -= count;
    if (final == 'B') row += count;
    if (final == 'C') column += count;
    if (final == 'D') column -= count;
    if (row < top || row > bottom || column < 1 || column > columns_) {
      fault(std::string("relative move ") + final + " by " + std::to_string(count) +
            " stopped at a margin");
    }
    row_ = std::clamp(row, top, bottom);
    column_ = std::clamp(column, 1, columns_);
    pendingWrap_ = false;
  }

  void setRegion(const std::string& parameters) {
    if (parameters.empty()) {
      top_ = 1, bottom_ = rows_;
    } else {
      const std::vector<int> edges = numbers(parameters);
      if (edges.size() != 2 || edges[0] < 1 || edges[0] >= edges[1] || edges[1] > rows_) {
        fault("bad scroll region " + parameters);
        return;
      }
      top_ = edges[0], bottom_ = edges[1];
    }
    row_ = 1, column_ = 1, pendingWrap_ = false;  // DECSTBM homes the cursor
    placeBeforeText_ = false;
  }

  struct Saved {
    int row = 1;
    int column = 1;
    std::uint8_t colours = kDefaultColours;
  };

  int rows_;
  int columns_;
  bool backgroundColourErase_;
  Marks marks_;
  int top_ = 1;
  int bottom_;
  int row_ = 1;
  int column_ = 1;
  bool pendingWrap_ = false;
  // The last character written, while nothing but text has come since: what a mark rides on.
  struct Written {
    int row = 0;
    int column = 0;
  } lastWritten_;
  bool placeBeforeText_ = false;  // a wide or combining character came; the next text needs a CUP
  bool cursorVisible_ = true;
  std::uint8_t colours_ = kDefaultColours;
  Saved saved_;
  std::vector<Cell> cells_;
  std::vector<std::string> faults_;
  std::u32string heard_;
};

}  // namespace tallimer::testing
