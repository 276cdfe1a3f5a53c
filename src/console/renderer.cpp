#include "console/renderer.h"

#include <algorithm>
#include <string_view>
#include <vector>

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

constexpr char32_t kBlankGlyph = U' ';
// A cell that an erase left in colours other than the text's: it must be painted.
// No glyph that is shown equals it.
constexpr char32_t kUnpainted = U'\U0010FFFF';

// What the terminal is told to show for a cell: nothing that could act as a
// control or take other than one column ever reaches it.
char32_t shownGlyph(const Cell& cell) {
  return isOneColumnPrintable(cell.glyph) ? cell.glyph : U'\uFFFD';
}

std::vector<char32_t> shownGlyphs(const Screen& screen) {
  std::vector<char32_t> glyphs;
  glyphs.reserve(static_cast<std::size_t>(screen.rows() * screen.columns()));
  for (int row = 1; row <= screen.rows(); ++row) {
    for (int column = 1; column <= screen.columns(); ++column) {
      glyphs.push_back(shownGlyph(screen.cell(row, column)));
    }
  }
  return glyphs;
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

struct Position {
  int row = 0;  // 0: not known, the next move must be a CUP
  int column = 0;
};

// The model's cursor where the terminal can show it: the pending-wrap column
// is shown on column C.
Position terminalCursor(const Screen& screen) {
  return {screen.cursorRow(), std::min(screen.cursorColumn(), screen.columns())};
}

// Bytes for one way of bringing the terminal from `shown` to `next`, tracking
// the terminal's cursor so that a CUP is sent only where it is needed.
class FrameWriter {
 public:
  FrameWriter(const Screen& next, std::vector<char32_t> shown, Position cursor, Blanks blanks)
      : next_(next), shown_(std::move(shown)), cursor_(cursor), blanks_(blanks) {}

  void append(std::string_view bytes) { out_ += bytes; }
  void forgetCursor() { cursor_ = {}; }

  void moveTo(int row, int column) {
    if (cursor_.row == row && cursor_.column == column) return;
    out_ += cursorPosition(row, column);
    cursor_ = {row, column};
  }

  // The region of rows 1 to R-1 scrolls up `lines` times, as the model did.
  void scrollWindow(int lines) {
    const int bottom = next_.rows() - 1;
    moveTo(bottom, 1);
    out_.append(static_cast<std::size_t>(lines), kScrollAtBottom);
    const auto rowStart = [this](int row) {
      return shown_.begin() + static_cast<std::ptrdiff_t>(row - 1) * next_.columns();
    };
    std::copy(rowStart(1 + lines), rowStart(bottom + 1), rowStart(1));
    std::fill(rowStart(bottom + 1 - lines), rowStart(bottom + 1), erasedGlyph());
  }

  void eraseDisplay() {
    out_ += kEraseDisplay;
    std::fill(shown_.begin(), shown_.end(), erasedGlyph());
  }

  void drawDifferences() {
    for (int row = 1; row <= next_.rows(); ++row) drawRow(row);
  }

  std::string finish() && {
    const Position target = terminalCursor(next_);
    moveTo(target.row, target.column);
    return std::move(out_);
  }

 private:
  static constexpr int kNone = 0;

  char32_t erasedGlyph() const { return blanks_ == Blanks::kErased ? kBlankGlyph : kUnpainted; }

  char32_t wanted(int row, int column) const { return shownGlyph(next_.cell(row, column)); }
  char32_t& shownAt(int row, int column) {
    return shown_[static_cast<std::size_t>((row - 1) * next_.columns() + column - 1)];
  }
  bool changed(int row, int column) { return shownAt(row, column) != wanted(row, column); }

  int nextChanged(int row, int from) {
    for (int column = from; column <= next_.columns(); ++column) {
      if (changed(row, column)) return column;
    }
    return kNone;
  }
  int lastChanged(int row) {
    for (int column = next_.columns(); column >= 1; --column) {
      if (changed(row, column)) return column;
    }
    return kNone;
  }
  bool blankFrom(int row, int from) const {
    for (int column = from; column <= next_.columns(); ++column) {
      if (wanted(row, column) != kBlankGlyph) return false;
    }
    return true;
  }

  void put(int row, int column) {
    moveTo(row, column);
    const char32_t glyph = wanted(row, column);
    appendUtf8(out_, glyph);
    shownAt(row, column) = glyph;
    // After column C the terminal holds a pending wrap of its own: whatever
    // comes next, a CUP comes first, so that nothing ever wraps or scrolls.
    cursor_ = column == next_.columns() ? Position{} : Position{row, column + 1};
  }

  void drawRow(int row) {
    const int last = lastChanged(row);
    int column = nextChanged(row, 1);
    while (column != kNone) {
      if (blanks_ == Blanks::kErased &&
          last - column + 1 > static_cast<int>(kEraseToRowEnd.size()) && blankFrom(row, column)) {
        moveTo(row, column);
        out_ += kEraseToRowEnd;
        for (int erased = column; erased <= next_.columns(); ++erased) {
          shownAt(row, erased) = kBlankGlyph;
        }
        return;
      }
      put(row, column);
      const int following = nextChanged(row, column + 1);
      if (following != kNone && cheaperToWriteThrough(row, column + 1, following)) {
        for (int through = column + 1; through < following; ++through) put(row, through);
      }
      column = following;
    }
  }

  // Rewriting the unchanged cells of a short gap costs less than a CUP over it.
  bool cheaperToWriteThrough(int row, int from, int to) const {
    if (cursor_.row != row || cursor_.column != from) return false;
    std::size_t bytes = 0;
    for (int column = from; column < to; ++column) bytes += utf8Length(wanted(row, column));
    return bytes <= cursorPosition(row, to).size();
  }

  const Screen& next_;
  std::vector<char32_t> shown_;
  Position cursor_;
  Blanks blanks_;
  std::string out_;
};

// A terminal whose contents are unknown: colours, region and cursor set, then erased and drawn.
std::string drawWhole(const Screen& next, Blanks blanks) {
  const std::vector<char32_t> unknown(static_cast<std::size_t>(next.rows() * next.columns()));
  FrameWriter writer(next, unknown, Position{}, blanks);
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

std::string shortest(std::string first, std::string second) {
  return second.size() < first.size() ? std::move(second) : std::move(first);
}

}  // namespace

std::string renderFrame(const Screen* last, const Screen& next, Blanks blanks) {
  if (last == nullptr || last->rows() != next.rows() || last->columns() != next.columns()) {
    return drawWhole(next, blanks);
  }
  // Three ways, the shortest sent: each is the shortest for one change a run
  // makes (a few new characters; a cleared screen; text that moved up).
  const Position cursor = terminalCursor(*last);
  const std::vector<char32_t> shown = shownGlyphs(*last);

  FrameWriter inPlace(next, shown, cursor, blanks);
  inPlace.drawDifferences();
  std::string best = std::move(inPlace).finish();

  // With blanks painted, an erase only adds the painting of every cell.
  if (blanks == Blanks::kErased) {
    FrameWriter erased(next, shown, cursor, blanks);
    erased.eraseDisplay();
    erased.drawDifferences();
    best = shortest(std::move(best), std::move(erased).finish());
  }

  // Scrolling the terminal pays only when some of the window's rows survive it. A screen
  // made anew counts from 0 again: the difference wraps and fails the second test.
  const std::uint64_t scrolled = next.scrolledLines() - last->scrolledLines();
  const auto windowRows = static_cast<std::uint64_t>(next.rows() - 1);
  if (scrolled > 0 && scrolled < windowRows) {
    FrameWriter scrolling(next, shown, cursor, blanks);
    scrolling.scrollWindow(static_cast<int>(scrolled));
    scrolling.drawDifferences();
    best = shortest(std::move(best), std::move(scrolling).finish());
  }
  return best;
}

std::string renderHandBack(const Screen& screen) {
  const Position cursor = terminalCursor(screen);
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
  const auto blank = [&](int row, int from) {
    for (int column = from; column <= screen.columns(); ++column) {
      if (shownGlyph(screen.cell(row, column)) != kBlankGlyph) return false;
    }
    return true;
  };
  int lastRow = screen.cursorColumn() > 1 ? screen.cursorRow() : screen.cursorRow() - 1;
  for (int row = screen.rows(); row > lastRow; --row) {
    if (!blank(row, 1)) {
      lastRow = row;
      break;
    }
  }
  std::string out;
  for (int row = 1; row <= lastRow; ++row) {
    int end = screen.columns();
    while (end >= 1 && blank(row, end)) --end;
    for (int column = 1; column <= end; ++column) {
      appendUtf8(out, shownGlyph(screen.cell(row, column)));
    }
    out += "\r\n";
  }
  return out;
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
