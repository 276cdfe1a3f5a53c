#include "console/renderer.h"

#include <algorithm>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "text/utf8.h"

namespace tallimer {
namespace {

constexpr std::string_view kHideCursor = "\x1b[?25l";       // DECTCEM off
constexpr std::string_view kShowCursor = "\x1b[?25h";       // DECTCEM on
constexpr std::string_view kGreyOnBlack = "\x1b[0;37;40m";  // SGR: reset, light grey on black
constexpr std::string_view kResetColours = "\x1b[0m";       // SGR: the terminal's own colours
constexpr std::string_view kEraseDisplay = "\x1b[2J";       // ED: every cell, cursor stays
constexpr std::string_view kEraseToRowEnd = "\x1b[K";       // EL: cursor to end of its row
constexpr std::string_view kEraseBelow = "\x1b[J";          // ED: cursor to end of the screen
constexpr std::string_view kWholeScreenRegion =
    "\x1b[r";  // DECSTBM: no scroll region (homes the cursor)
constexpr std::string_view kSaveCursor =
    "\x1b"
    "7";  // DECSC: keeps the cursor over a DECSTBM
constexpr std::string_view kRestoreCursor =
    "\x1b"
    "8";                                // DECRC
constexpr char kScrollAtBottom = '\n';  // LF on the region's bottom row scrolls only the region

constexpr Cell kBlankCell{};
// A cell that an erase left in colours other than the text's: it must be painted.
// No cell that is shown equals it.
constexpr Cell kUnpaintedCell{U'\U0010FFFF'};

// What the terminal is told to show for a cell: nothing that could act as a
// control or take other than the cell's columns ever reaches it. The second
// cell of a wide character sends nothing: the first covers it.
void appendCell(std::string& out, const Cell& cell) {
  if (cell.width == CellWidth::kWideRight) return;
  const int columns = cell.width == CellWidth::kWide ? 2 : 1;
  if (displayColumns(cell.glyph) == columns) {
    appendUtf8(out, cell.glyph);
  } else {
    out += columns == 2 ? "\xEF\xBF\xBD " : "\xEF\xBF\xBD";
  }
  for (const char32_t mark : cell.marks) {
    if (mark != 0 && displayColumns(mark) == 0) appendUtf8(out, mark);
  }
}

bool isPlainCell(const Cell& cell) {
  return cell.width == CellWidth::kNarrow && !cell.hasMarks();
}

std::string cursorPosition(int row, int column) {  // CUP
  return "\x1b[" + std::to_string(row) + ';' + std::to_string(column) + 'H';
}

std::string scrollRegion(int top, int bottom) {  // DECSTBM (homes the cursor)
  return "\x1b[" + std::to_string(top) + ';' + std::to_string(bottom) + 'r';
}

std::size_t utf8Length(char32_t glyph) {
  return glyph < 0x80 ? 1 : glyph < 0x800 ? 2 : glyph < 0x10000 ? 3 : 4;
}

// CUU (final A), CUD (B), CUF (C) or CUB (D) by `count`; a count of 1 is the default.
std::string relativeMove(int count, char final) {
  std::string out = "\x1b[";
  if (count != 1) out += std::to_string(count);
  out += final;
  return out;
}

struct Position {
  int row = 1;
  int column = 1;
  // False after a cell that a terminal may measure otherwise than the model
  // (a wide or combining one, or column C with its pending wrap): the row and
  // column are then where the model puts the cursor, and the next move is a CUP.
  bool known = true;
};

// Where the terminal's cursor stands between frames: the model's rest, the
// pending-wrap column shown on column C.
Position terminalCursor(const Screen& screen) {
  return {screen.restRow(), std::min(screen.restColumn(), screen.columns())};
}

// Bytes for one way of bringing the terminal from what it shows to `next`,
// tracking the terminal's cursor and moving it the cheapest way. What the
// terminal shows is, row by row, a row of the last screen, blanks, or (blanks
// painted) cells an erase left unpainted; a row that `next` shares with the
// one shown costs nothing, so the work grows with the rows that change, not
// with the screen.
class FrameWriter {
 public:
  // `last` null: no row of the terminal is known; the caller erases it first.
  FrameWriter(const Screen& next, const Screen* last, Position cursor, Blanks blanks)
      : next_(next),
        last_(last),
        cursor_(cursor),
        blanks_(blanks),
        // LF scrolls on the region's bottom row: rows 1 to R-1, or the whole
        // screen of two rows, which has no region.
        regionBottom_(next.rows() > 2 ? next.rows() - 1 : next.rows()) {
    shown_.reserve(static_cast<std::size_t>(next.rows()));
    for (int row = 1; row <= next.rows(); ++row) shown_.push_back(last ? row : kBlankRow);
  }

  void append(std::string_view bytes) { out_ += bytes; }

  // A reader hears only what is written: between text and more text on its
  // row, the blank right after the text is written, never jumped, and the
  // rest of the way is the cheapest move.
  void moveTo(int row, int column) {
    if (cursor_.known && cursor_.row == row && cursor_.column == column) return;
    if (blankDueBefore(row, column)) {
      // A cursor not known is put behind the cell it follows first.
      if (!cursor_.known) out_ += cursorPosition(cursor_.row, cursor_.column);
      appendCell(out_, kBlankCell);
      cursor_ = {row, cursor_.column + 1};
      if (cursor_.column == column) return;
    }
    out_ += cheapestMove(row, column);
    cursor_ = {row, column};
  }

  // The region of rows 1 to R-1 scrolls up `lines` times, as the model did,
  // as lines printed one after the other scroll it: the rows that stay get
  // their text where they stand before the scroll, then the LFs go on the
  // region's bottom row, then the rows that the scroll brings in are drawn.
  // A reader hears each line's text before the line end that follows it.
  // False, unfinished, once the bytes pass `limit` (see drawDifferences).
  bool drawScrolled(int lines, std::size_t limit) {
    const int bottom = next_.rows() - 1;
    drawnAhead_ = lines;
    for (int row = 1 + lines; row <= bottom; ++row) {
      if (unchanged(row)) continue;
      drawRow(row);
      if (out_.size() > limit) return false;
    }
    drawnAhead_ = 0;
    const std::optional<std::string> down =
        cursor_.known ? verticalMove(bottom) : std::optional<std::string>();
    out_ += down ? *down : cursorPosition(bottom, 1);
    cursor_ = {bottom, down ? cursor_.column : 1, cursor_.known};
    out_.append(static_cast<std::size_t>(lines), kScrollAtBottom);
    const auto first = shown_.begin();
    std::fill(first, first + bottom - lines, kDrawnRow);
    std::fill(first + bottom - lines, first + bottom, erasedRow());
    return drawDifferences(limit);
  }

  void eraseDisplay() {
    out_ += kEraseDisplay;
    std::fill(shown_.begin(), shown_.end(), erasedRow());
  }

  // False, with the drawing left unfinished, once the bytes pass `limit`: then
  // another way is shorter, and this one need not be worked out.
  bool drawDifferences(std::size_t limit = std::string::npos) {
    for (int row = 1; row <= next_.rows(); ++row) {
      if (unchanged(row)) continue;
      drawRow(row);
      if (out_.size() > limit) return false;
    }
    return true;
  }

  std::string finish() && {
    const Position target = terminalCursor(next_);
    moveTo(target.row, target.column);
    return std::move(out_);
  }

 private:
  static constexpr int kNone = 0;
  static constexpr int kBlankRow = 0;       // in shown_: a row of blanks
  static constexpr int kUnpaintedRow = -1;  // in shown_: a row an erase left unpainted
  static constexpr int kDrawnRow = -2;      // in shown_: the next screen's row, drawn already

  int erasedRow() const { return blanks_ == Blanks::kErased ? kBlankRow : kUnpaintedRow; }

  // The next screen's row that terminal row `row` is to show: the same one,
  // or, while rows are drawn ahead of a scroll, the one that it brings there.
  int wantedRow(int row) const { return row - drawnAhead_; }
  std::span<const Cell> wantedCells(int row) const { return next_.row(wantedRow(row)); }

  bool unchanged(int row) const {
    const int shown = shown_[static_cast<std::size_t>(row - 1)];
    if (shown == kDrawnRow) return true;
    if (shown == kUnpaintedRow) return false;
    return shown == kBlankRow ? next_.isClearedRow(wantedRow(row))
                              : next_.sharesRow(wantedRow(row), *last_, shown);
  }

  std::span<const Cell> shownCells(int row) {
    const int shown = shown_[static_cast<std::size_t>(row - 1)];
    const auto columns = static_cast<std::size_t>(next_.columns());
    if (shown == kUnpaintedRow) {
      if (unpaintedCells_.empty()) unpaintedCells_.assign(columns, kUnpaintedCell);
      return unpaintedCells_;
    }
    if (shown != kBlankRow) return last_->row(shown);
    if (blankCells_.empty()) blankCells_.assign(columns, kBlankCell);
    return blankCells_;
  }

  void drawRow(int row) {
    const std::span<const Cell> shown = shownCells(row);
    const std::span<const Cell> wanted = wantedCells(row);
    const int columns = next_.columns();
    const auto changed = [&](int column) {
      const auto at = static_cast<std::size_t>(column - 1);
      return shown[at] != wanted[at];
    };
    const auto nextChanged = [&](int from) {
      for (int column = from; column <= columns; ++column) {
        if (changed(column)) return column;
      }
      return kNone;
    };
    int last = kNone;
    for (int column = columns; column >= 1 && last == kNone; --column) {
      if (changed(column)) last = column;
    }
    int column = nextChanged(1);
    while (column != kNone) {
      // The cell after a wide character is drawn with it.
      if (wanted[static_cast<std::size_t>(column - 1)].width == CellWidth::kWideRight) {
        column = nextChanged(column + 1);
        continue;
      }
      if (blanks_ == Blanks::kErased &&
          last - column + 1 > static_cast<int>(kEraseToRowEnd.size()) &&
          blankFrom(wanted, column)) {
        moveTo(row, column);
        out_ += kEraseToRowEnd;
        return;
      }
      // The unchanged cells up to the next change are crossed by moveTo.
      column = nextChanged(put(row, column, wanted));
    }
  }

  static bool blankFrom(std::span<const Cell> cells, int from) {
    return std::all_of(cells.begin() + from - 1, cells.end(),
                       [](const Cell& cell) { return cell == kBlankCell; });
  }

  // Writes the cell at `column` and gives the column after it.
  int put(int row, int column, std::span<const Cell> cells) {
    moveTo(row, column);
    const Cell& cell = cells[static_cast<std::size_t>(column - 1)];
    appendCell(out_, cell);
    const int after = column + (cell.width == CellWidth::kWide ? 2 : 1);
    // After column C the terminal holds a pending wrap of its own, and a
    // terminal may measure a wide or combining character otherwise than the
    // model does: whatever comes next, a CUP comes first, so that nothing
    // ever wraps, scrolls or shifts the rest of the row.
    cursor_ = {row, after, isPlainCell(cell) && after <= next_.columns()};
    return after;
  }

  // True when the move to (row, column) goes right along the cursor's row from
  // just after text, over a blank, that the next screen shows there.
  bool blankDueBefore(int row, int column) const {
    if (cursor_.row != row || column <= cursor_.column || cursor_.column < 2) return false;
    const std::span<const Cell> cells = wantedCells(row);
    const auto at = static_cast<std::size_t>(cursor_.column - 1);
    return cells[at - 1] != kBlankCell && cells[at] == kBlankCell;
  }

  // The shortest bytes from the known cursor to (row, column): the cells of
  // the row written again, CR, LF, relative moves, or a CUP; on a tie the one
  // named first. Column 1 of the next row inside the region is CR LF, the
  // line end that a reader hears.
  std::string cheapestMove(int row, int column) const {
    std::string absolute = cursorPosition(row, column);
    if (!cursor_.known) return absolute;
    if (row == cursor_.row + 1 && column == 1 && row <= regionBottom_) return "\r\n";
    const std::optional<std::string> vertical = verticalMove(row);
    if (!vertical) return absolute;
    // Down or up, then along the row; or a CR first.
    std::string best = *vertical + horizontalMove(row, cursor_.column, column, absolute.size());
    std::string fromStart = '\r' + *vertical + horizontalMove(row, 1, column, absolute.size());
    if (fromStart.size() < best.size()) best = std::move(fromStart);
    return best.size() <= absolute.size() ? best : absolute;
  }

  // From the cursor's row to `row` with the column kept: LF (never where it
  // would scroll) or CUD downwards, CUU upwards. None down to row R, below
  // the region, where CUD stops at the region's bottom.
  std::optional<std::string> verticalMove(int row) const {
    const int down = row - cursor_.row;
    if (down == 0) return std::string();
    if (down < 0) return relativeMove(-down, 'A');
    if (row > regionBottom_) return std::nullopt;
    std::string lineFeeds(static_cast<std::size_t>(down), '\n');
    std::string cud = relativeMove(down, 'B');
    return lineFeeds.size() <= cud.size() ? lineFeeds : cud;
  }

  // On `row`, from column `from` to `to`: the cells in between written again
  // when they are plain and take no more bytes than CUF (or than `cap`);
  // else CUF, or CUB to the left.
  std::string horizontalMove(int row, int from, int to, std::size_t cap) const {
    if (from == to) return std::string();
    if (from > to) return relativeMove(from - to, 'D');
    std::string forward = relativeMove(to - from, 'C');
    const std::optional<std::string> written =
        cellsWrittenAgain(row, from, to, std::min(cap, forward.size()));
    return written ? *written : forward;
  }

  // The plain cells of `row` from `from` up to `to`, as bytes, if they take
  // at most `room`.
  std::optional<std::string> cellsWrittenAgain(int row, int from, int to, std::size_t room) const {
    const std::span<const Cell> cells = wantedCells(row);
    std::size_t bytes = 0;
    for (int column = from; column < to; ++column) {
      const Cell& cell = cells[static_cast<std::size_t>(column - 1)];
      bytes += utf8Length(cell.glyph);
      if (!isPlainCell(cell) || bytes > room) return std::nullopt;
    }
    std::string out;
    for (int column = from; column < to; ++column) {
      appendCell(out, cells[static_cast<std::size_t>(column - 1)]);
    }
    return out;
  }

  const Screen& next_;
  const Screen* last_;
  // Per row of the terminal: the last screen's row it shows, kBlankRow or kUnpaintedRow.
  std::vector<int> shown_;
  std::vector<Cell> blankCells_;
  std::vector<Cell> unpaintedCells_;
  Position cursor_;
  Blanks blanks_;
  int regionBottom_;
  int drawnAhead_ = 0;  // see wantedRow
  std::string out_;
};

// A terminal whose contents are unknown: colours, region and cursor set, then erased and drawn.
std::string drawWhole(const Screen& next, Blanks blanks) {
  // The region's set-up homes the cursor.
  FrameWriter writer(next, nullptr, Position{1, 1}, blanks);
  writer.append(kHideCursor);
  writer.append(kGreyOnBlack);
  // A region of rows 1 to R-1 keeps row R still when the window scrolls; with
  // only two rows there is no such region and the renderer never scrolls.
  writer.append(next.rows() > 2 ? scrollRegion(1, next.rows() - 1)
                                : std::string(kWholeScreenRegion));
  writer.eraseDisplay();
  writer.drawDifferences();
  return std::move(writer).finish();
}

}  // namespace

std::string renderFrame(const Screen* last, const Screen& next, Blanks blanks) {
  if (last == nullptr || last->rows() != next.rows() || last->columns() != next.columns()) {
    return drawWhole(next, blanks);
  }
  // Three ways, the shortest sent: each is the shortest for one change a run
  // makes (text that moved up; a few new characters; a cleared screen). Each
  // way after the first stops once it is longer than the best so far.
  const Position cursor = terminalCursor(*last);
  std::string best;
  bool haveBest = false;
  const auto consider = [&](FrameWriter& writer, const auto& draw) {
    if (!draw(writer, haveBest ? best.size() : std::string::npos)) return;
    std::string bytes = std::move(writer).finish();
    if (!haveBest || bytes.size() < best.size()) best = std::move(bytes);
    haveBest = true;
  };

  // Scrolling the terminal pays only when some of the window's rows survive it. A screen
  // made anew counts from 0 again: the difference wraps and fails the second test.
  const std::uint64_t scrolled = next.scrolledLines() - last->scrolledLines();
  const auto windowRows = static_cast<std::uint64_t>(next.rows() - 1);
  if (scrolled > 0 && scrolled < windowRows) {
    FrameWriter scrolling(next, last, cursor, blanks);
    consider(scrolling, [&](FrameWriter& writer, std::size_t limit) {
      return writer.drawScrolled(static_cast<int>(scrolled), limit);
    });
  }
  const auto drawDifferences = [](FrameWriter& writer, std::size_t limit) {
    return writer.drawDifferences(limit);
  };
  FrameWriter inPlace(next, last, cursor, blanks);
  consider(inPlace, drawDifferences);

  // With blanks painted, an erase only adds the painting of every cell.
  if (blanks == Blanks::kErased) {
    FrameWriter erased(next, last, cursor, blanks);
    erased.eraseDisplay();
    consider(erased, drawDifferences);
  }
  return best;
}

std::string renderHandBack(const Screen& screen) {
  // The model's cursor, wherever the terminal's rests.
  const Position cursor{screen.cursorRow(), std::min(screen.cursorColumn(), screen.columns())};
  std::string out(kWholeScreenRegion);
  out += kResetColours;
  if (screen.cursorColumn() <= screen.columns()) {
    out += cursorPosition(cursor.row, cursor.column);
    out += kEraseBelow;
  } else {
    // At a pending wrap the cursor stands on the last character of its row, which stays.
    if (cursor.row < screen.rows()) {
      out += cursorPosition(cursor.row + 1, 1);
      out += kEraseBelow;
    }
    out += cursorPosition(cursor.row, cursor.column);
  }
  out += kShowCursor;
  return out;
}

std::string renderPlainRows(const Screen& screen) {
  // The columns up to the row's last cell that is not blank.
  const auto used = [&](int row) {
    const std::span<const Cell> cells = screen.row(row);
    const auto last = std::find_if(cells.rbegin(), cells.rend(),
                                   [](const Cell& cell) { return cell != kBlankCell; });
    return static_cast<int>(cells.rend() - last);
  };
  int lastRow = screen.cursorColumn() > 1 ? screen.cursorRow() : screen.cursorRow() - 1;
  for (int row = screen.rows(); row > lastRow; --row) {
    if (used(row) > 0) {
      lastRow = row;
      break;
    }
  }
  std::string out;
  for (int row = 1; row <= lastRow; ++row) {
    const int end = used(row);
    for (int column = 1; column <= end; ++column) appendCell(out, screen.cell(row, column));
    out += "\r\n";
  }
  return out;
}

std::string handBackFromRest() {
  // CR LF: the row below the rest is inside the region, so the LF never scrolls.
  return "\r\n" + handBackInPlace();
}

std::string handBackInPlace() {
  std::string out(kSaveCursor);
  out += kWholeScreenRegion;
  out += kRestoreCursor;
  out += kResetColours;  // after the restore, which brings back the saved colours
  out += kEraseBelow;
  out += kShowCursor;
  return out;
}

}  // namespace tallimer
