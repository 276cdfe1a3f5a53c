/*
 * Drives a character-cell screen with printed text, cursor moves, clears and resizes, then reads
 * back its cells, cursor, rest position and scroll count. Small helpers turn UTF-8 bytes into
 * display characters before a print and turn rows back into strings for comparison. Checks that
 * differ only in their numbers run from tables, where a case gives the starting position, the step
 * and the row and column expected after it. Screens are local to a test or a case, so no state
 * carries over and the tests may run in any order. On the 25 x 80 size used here, row 24 is the
 * window's bottom, row 25 is row R, and cursor column 81 stands for the pending wrap.
 */
#include "console/screen.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "console/display_text.h"
#include "text/utf8.h"

namespace tallimer {
namespace {

// Leaves the cursor right after the text, so successive calls build up one row as long as the fit
// rule lets them. No bell routine is passed.
void printText(Screen& screen, std::string_view bytes) {
  screen.print(toDisplayChars(bytes), PrintAs::kText);
}
// Same conversion, but the line is ended afterwards: the cursor goes to column 1 of the next row,
// and the window scrolls if the text ended on its bottom row.
void printLine(Screen& screen, std::string_view bytes) {
  screen.print(toDisplayChars(bytes), PrintAs::kLine);
}

// Row `row` as text, trailing blanks dropped (the screens here hold ASCII only).
std::string rowText(const Screen& screen, int row) {
  // The cast keeps one byte of each glyph, so a character outside ASCII would come out as
  // something else; cellsText is the helper for such rows.
  std::string text;
  for (int column = 1; column <= screen.columns(); ++column) {
    text += static_cast<char>(screen.cell(row, column).glyph);
  }
  // On a row of blanks find_last_not_of gives npos, and npos + 1 wraps to 0, so the result is the
  // empty string. That is why the tests can compare a blank row with "".
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

// Copies every cell in row order, row R included, so that two screens, or one screen before and
// after a step, can be compared whole with attributes, widths and marks.
std::vector<Cell> cellsOf(const Screen& screen) {
  std::vector<Cell> cells;
  for (int row = 1; row <= screen.rows(); ++row) {
    for (int column = 1; column <= screen.columns(); ++column) {
      cells.push_back(screen.cell(row, column));
    }
  }
  return cells;
}

// Digits that repeat every ten: the character for column c is (c - 1) % 10, so a row shifted by
// one column no longer matches. numbered(12) is "012345678901".
std::string numbered(int length) {
  std::string text;
  for (int i = 0; i < length; ++i) text += static_cast<char>('0' + i % 10);
  return text;
}

// A column of columns() + 1 is a valid expectation here and means the pending wrap. The checks do
// not stop the test, so a wrong row and a wrong column are both reported.
void expectCursor(const Screen& screen, int row, int column) {
  EXPECT_EQ(screen.cursorRow(), row);
  EXPECT_EQ(screen.cursorColumn(), column);
}

// The smallest size is 2 x 1, one window row above row R and one column. A single row or zero
// columns must therefore throw from the constructor rather than give a screen with no window.
TEST(ScreenTest, NewScreenIsBlankLightGreyOnBlack) {
  const Screen screen(25, 80);
  for (const Cell& cell : cellsOf(screen)) EXPECT_EQ(cell, (Cell{U' ', 7}));
  expectCursor(screen, 1, 1);
  EXPECT_THROW(Screen(1, 80), std::invalid_argument);
  EXPECT_THROW(Screen(25, 0), std::invalid_argument);
}

TEST(ScreenTest, BannerAndDateLine) {
  Screen screen(25, 80);
  screen.clear();
  // Six banner lines and one empty line end seven rows, which puts the cursor on row 8 with row 7
  // left blank.
  for (int line = 1; line <= 7; ++line) printLine(screen, line == 7 ? "" : "banner line");
  expectCursor(screen, 8, 1);
  // The three pieces take 12, 10 and 4 columns, 26 in all, so the fit rule never moves one of them
  // to a new row and the date line stays whole.
  printText(screen, "The Date is ");
  printText(screen, "05-17-1993");
  printLine(screen, " ...");
  EXPECT_EQ(rowText(screen, 8), "The Date is 05-17-1993 ...");
  EXPECT_EQ(rowText(screen, 7), "");
  expectCursor(screen, 9, 1);
}

// An empty text still ends its line. The fit rule adds nothing at column 1, so exactly one empty
// row is left and "next" lands on row 2.
TEST(ScreenTest, EmptyLineAtColumnOneLeavesAnEmptyRow) {
  Screen screen(25, 80);
  printLine(screen, "");
  printLine(screen, "next");
  EXPECT_EQ(rowText(screen, 1), "");
  EXPECT_EQ(rowText(screen, 2), "next");
}

// A line end at the pending wrap takes one step, not two: the wrap is dropped instead of being
// carried out first. Otherwise "after" would land on row 3 with an empty row above it.
TEST(ScreenTest, FullRowLineLeavesNoEmptyRow) {
  Screen screen(25, 80);
  printText(screen, numbered(80));
  expectCursor(screen, 1, 81);  // the wrap is pending, not done
  screen.lineEnd();
  expectCursor(screen, 2, 1);
  printLine(screen, "after");
  EXPECT_EQ(rowText(screen, 1), numbered(80));
  EXPECT_EQ(rowText(screen, 2), "after");
}

// One text printed on row 3 of a 25 x 80 screen. A startColumn of 81 asks for the pending wrap,
// and endColumn may be 81 for the same reason.
struct FitCase {
  const char* name;
  int startColumn;
  int length;
  int firstRow;  // where the text's first character lands
  int firstColumn;
  int endRow;  // the cursor after printText
  int endColumn;
};

// gtest names the failing case instead of dumping its bytes.
void PrintTo(const FitCase& c, std::ostream* out) {
  *out << c.name;
}

class FitRuleTest : public ::testing::TestWithParam<FitCase> {};

// Where a text starts depends on whether its whole width fits from the cursor to column C. If it
// does not, and the cursor is not at column 1, the line is ended first and the text starts on the
// next row.
TEST_P(FitRuleTest, TextStartsWhereTheRuleSays) {
  const FitCase& c = GetParam();
  Screen screen(25, 80);
  // placeCursor refuses column 81, so that case starts at column 80 and prints one character
  // there, which fits exactly and leaves the wrap pending.
  ASSERT_TRUE(screen.placeCursor(3, std::min(c.startColumn, 80)));
  if (c.startColumn == 81) printText(screen, "x");  // reach the pending wrap
  // The first character differs from the rest, so finding it at the expected cell proves where the
  // text began and not merely that some of it passed there.
  const std::string text = std::string(1, 'A') + std::string(c.length - 1, 'b');
  printText(screen, text);
  EXPECT_EQ(screen.cell(c.firstRow, c.firstColumn).glyph, U'A');
  expectCursor(screen, c.endRow, c.endColumn);
}

// From column 60 there are 21 columns left, 60 to 80: a text of 21 stays and ends at 81, one of 22
// moves to row 4 and ends at column 23. A text of 100 fits no row. At column 1 it starts where it
// is and wraps, 80 on row 3 and 20 on row 4. From column 2 it first goes to row 4 and runs on to
// row 5.
INSTANTIATE_TEST_SUITE_P(Cases, FitRuleTest,
                         ::testing::Values(FitCase{"JustFitsAt51", 51, 30, 3, 51, 3, 81},
                                           FitCase{"TooLongAt60", 60, 30, 4, 1, 4, 31},
                                           FitCase{"FitsExactlyAt60", 60, 21, 3, 60, 3, 81},
                                           FitCase{"OneTooManyAt60", 60, 22, 4, 1, 4, 23},
                                           FitCase{"HundredFromColumnOne", 1, 100, 3, 1, 4, 21},
                                           FitCase{"HundredFromColumnTwo", 2, 100, 4, 1, 5, 21},
                                           FitCase{"OneCharacterAtPendingWrap", 81, 1, 4, 1, 4, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// A text wider than the screen is written by the character rule after its start is chosen: columns
// 1 to 80 fill row 1 and the last 20 characters go on to row 2, none lost or repeated at the
// margin.
TEST(ScreenTest, HundredCharactersContinueOnTheNextRow) {
  Screen screen(25, 80);
  printText(screen, numbered(100));
  EXPECT_EQ(rowText(screen, 1), numbered(80));
  EXPECT_EQ(rowText(screen, 2), numbered(100).substr(80));
}

// Five characters from column 71 leave the cursor at 76. One cell per byte would take it to 81.
TEST(ScreenTest, FitRuleCountsDisplayCharactersNotBytes) {
  Screen screen(25, 80);
  ASSERT_TRUE(screen.placeCursor(1, 71));
  printText(screen, "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9");  // 5 characters, 10 bytes
  EXPECT_EQ(screen.cell(1, 71).glyph, U'\u00E9');
  expectCursor(screen, 1, 76);
}

TEST(ScreenTest, LineEndOnRow24ScrollsTheWindowOnly) {
  Screen screen(25, 80);
  // The rows are filled by placing the cursor and not by ending lines, so nothing has scrolled
  // before the step under test.
  for (int row = 1; row <= 24; ++row) {
    ASSERT_TRUE(screen.placeCursor(row, 1));
    printText(screen, "row " + std::to_string(row));
  }
  // The cursor still stands after "row 24", so " end" joins that row first. Then the line end on
  // the window's bottom row moves rows 2 to 24 up by one and brings in a blank row 24, while row
  // 25 is not part of the move.
  printLine(screen, " end");
  EXPECT_EQ(screen.scrolledLines(), 1u);
  EXPECT_EQ(rowText(screen, 1), "row 2");
  EXPECT_EQ(rowText(screen, 23), "row 24 end");
  EXPECT_EQ(rowText(screen, 24), "");
  EXPECT_EQ(rowText(screen, 25), "");
  expectCursor(screen, 24, 1);
}

// The 80th character leaves the wrap pending and the 81st carries it out, which scrolls once. The
// full row moves up to row 23, and the last five characters stand on row 24 with the cursor at
// column 6.
TEST(ScreenTest, WrapOnRow24Scrolls) {
  Screen screen(25, 80);
  ASSERT_TRUE(screen.placeCursor(24, 1));
  printText(screen, numbered(85));
  EXPECT_EQ(screen.scrolledLines(), 1u);
  EXPECT_EQ(rowText(screen, 23), numbered(80));
  EXPECT_EQ(rowText(screen, 24), numbered(85).substr(80));
  expectCursor(screen, 24, 6);
}

TEST(ScreenTest, TextPlacedOnRowRStaysThereWhenTheWindowScrolls) {
  Screen screen(25, 80);
  ASSERT_TRUE(screen.placeCursor(25, 1));
  // A line end on row R scrolls the window and puts the cursor on row 24, above the text just
  // written. The next line is printed on row 24 and its own line end moves it up to row 23, so row
  // 25 keeps "key line" until blankLastRow.
  printLine(screen, "key line");
  expectCursor(screen, 24, 1);
  EXPECT_EQ(screen.scrolledLines(), 1u);
  printLine(screen, "more");
  EXPECT_EQ(rowText(screen, 25), "key line");
  screen.blankLastRow();
  EXPECT_EQ(rowText(screen, 25), "");
  EXPECT_EQ(rowText(screen, 23), "more");
}

// The smallest window has row 1 as both its top and its bottom, so each line end scrolls the line
// just printed away. Row 2 is row R and must stay blank.
TEST(ScreenTest, TwoRowScreenScrollsItsOneWindowRow) {
  Screen screen(2, 10);
  printLine(screen, "first");
  expectCursor(screen, 1, 1);
  EXPECT_EQ(rowText(screen, 1), "");
  printText(screen, "second");
  EXPECT_EQ(rowText(screen, 1), "second");
  EXPECT_EQ(rowText(screen, 2), "");
}

// A redirected run moves the cursor and clears, but never writes a cell: the
// screen's operations must hold before the first write as after it.
TEST(ScreenTest, ScreenNeverWrittenScrollsResizesAndBlanksAsAnyOther) {
  Screen screen(6, 10);
  screen.clear();
  ASSERT_TRUE(screen.placeCursor(5, 3));
  screen.lineEnd();  // the window's bottom row: scrolls
  expectCursor(screen, 5, 1);
  EXPECT_EQ(screen.scrolledLines(), 1u);
  screen.blankLastRow();
  // The window shrinks from five rows to three. The cursor is on row 5, so two rows leave at the
  // top and it ends on row 3. The scroll count stays at 1, as a resize does not count as
  // scrolling.
  screen.resize(4, 12);
  expectCursor(screen, 3, 1);
  EXPECT_EQ(screen.scrolledLines(), 1u);
  for (const Cell& cell : cellsOf(screen)) EXPECT_EQ(cell, (Cell{U' ', 7}));
  // Row 3 is now the window's bottom, so ending this line scrolls "abc" up to row 2, the second
  // scroll, and "de" follows on row 3.
  printLine(screen, "abc");
  printText(screen, "de");
  EXPECT_EQ(rowText(screen, 2), "abc");
  EXPECT_EQ(rowText(screen, 3), "de");
  EXPECT_EQ(screen.scrolledLines(), 2u);
  const Screen copy = screen;
  EXPECT_EQ(cellsOf(copy), cellsOf(screen));
}

struct PlaceCase {
  int row;
  int column;
  bool accepted;
};

// The accepted range is rows 1 to 25, row R included, and columns 1 to 80. Column 81 is refused
// although cursorColumn may report it, since the pending wrap is reached by writing column 80 and
// not by placing the cursor.
TEST(ScreenTest, PlaceCursorBounds) {
  const std::vector<PlaceCase> cases = {
      {25, 1, true},  {1, 80, true}, {10, 1, true},  {0, 1, false},   {26, 1, false},
      {1, 81, false}, {1, 0, false}, {-1, 5, false}, {5, -80, false}, {32767, 1, false},
  };
  for (const PlaceCase& c : cases) {
    Screen screen(25, 80);
    // No case asks for row 7, column 7, so a refused move that still changed the cursor, or an
    // accepted one that did nothing, shows up below.
    ASSERT_TRUE(screen.placeCursor(7, 7));
    EXPECT_EQ(screen.placeCursor(c.row, c.column), c.accepted) << c.row << "," << c.column;
    const bool moved = screen.cursorRow() == c.row && screen.cursorColumn() == c.column;
    EXPECT_EQ(moved, c.accepted) << c.row << "," << c.column;
    if (!c.accepted) expectCursor(screen, 7, 7);
  }
}

TEST(ScreenTest, ClearBlanksEverythingAndHomesTheCursor) {
  Screen screen(25, 80);
  // Row R is written on purpose: clear must blank it too, unlike a scroll, which leaves it alone.
  ASSERT_TRUE(screen.placeCursor(25, 70));
  printText(screen, "bottom");
  ASSERT_TRUE(screen.placeCursor(12, 5));
  printText(screen, "middle");
  screen.clear();
  for (const Cell& cell : cellsOf(screen)) EXPECT_EQ(cell, Cell{});
  expectCursor(screen, 1, 1);
}

// A cursor-moving control code: where it goes from where, nothing written.
struct MoveCase {
  const char* name;
  char code;
  int row;
  int column;  // 81 means the pending wrap after column 80
  int endRow;
  int endColumn;
};

// gtest names the failing case instead of dumping its bytes.
void PrintTo(const MoveCase& c, std::ostream* out) {
  *out << c.name;
}

class CursorControlTest : public ::testing::TestWithParam<MoveCase> {};

// Compares against a copy that is given the same text without the control code. A cell that
// differs afterwards can then have come from the code alone.
TEST_P(CursorControlTest, MovesTheCursorAndWritesNothing) {
  const MoveCase& c = GetParam();
  Screen screen(25, 80);
  ASSERT_TRUE(screen.placeCursor(12, 1));
  printText(screen, "something to keep");
  // The pending wrap is reached inside the same text: a text printed there
  // on its own would end the line first by the fit rule.
  const bool pendingWrap = c.column == 81;
  // For the pending wrap the row is filled from column 1 by 80 characters in the same print as the
  // code. In the other cases the prefix is empty and the cursor is placed directly.
  const std::string prefix = pendingWrap ? std::string(80, 'w') : "";
  ASSERT_TRUE(screen.placeCursor(c.row, pendingWrap ? 1 : c.column));
  // The copy is taken after the cursor is placed, so the prefix lands on the same cells in both
  // screens.
  Screen expected = screen;
  printText(expected, prefix);
  printText(screen, prefix + c.code);
  expectCursor(screen, c.endRow, c.endColumn);
  EXPECT_EQ(cellsOf(screen), cellsOf(expected));
  // Moving right or down at the window's bottom must stop there and not scroll.
  EXPECT_EQ(screen.scrolledLines(), 0u);
}

// Right past column 80 goes to column 1 of the next row, and left from column 1 goes to column 80
// of the row above. At the edges the cursor stays: row 1 going up or left, row 24 going down or
// right. On row 25, up and down do nothing, while right still moves along the row up to column 80.
// From the pending wrap, left goes back to column 80.
INSTANTIATE_TEST_SUITE_P(Cases, CursorControlTest,
                         ::testing::Values(MoveCase{"HomeKeepsText", 11, 12, 40, 1, 1},
                                           MoveCase{"RightInRow", 28, 5, 10, 5, 11},
                                           MoveCase{"RightFromLastColumn", 28, 5, 80, 6, 1},
                                           MoveCase{"RightFromPendingWrap", 28, 5, 81, 6, 1},
                                           MoveCase{"RightStaysOnWindowBottom", 28, 24, 80, 24, 80},
                                           MoveCase{"RightStaysOnRowR", 28, 25, 80, 25, 80},
                                           MoveCase{"RightOnRowR", 28, 25, 3, 25, 4},
                                           MoveCase{"LeftInRow", 29, 5, 10, 5, 9},
                                           MoveCase{"LeftFromFirstColumn", 29, 5, 1, 4, 80},
                                           MoveCase{"LeftStaysOnTopRow", 29, 1, 1, 1, 1},
                                           MoveCase{"LeftFromPendingWrap", 29, 5, 81, 5, 80},
                                           MoveCase{"Up", 30, 5, 10, 4, 10},
                                           MoveCase{"UpStaysOnTopRow", 30, 1, 10, 1, 10},
                                           MoveCase{"UpNothingOnRowR", 30, 25, 10, 25, 10},
                                           MoveCase{"Down", 31, 5, 10, 6, 10},
                                           MoveCase{"DownStaysOnWindowBottom", 31, 24, 10, 24, 10},
                                           MoveCase{"DownNothingOnRowR", 31, 25, 10, 25, 10}),
                         [](const auto& info) { return std::string(info.param.name); });

struct TabCase {
  int columns;
  int startColumn;
  int endColumn;
};

// Stops stand at columns 1, 9, 17 and so on, eight apart, and the right margin cuts the last step
// short. From column 90 the next stop is 97. From 98 it would be 105, so on 100 columns the tab
// ends at 101, the pending wrap. It never goes on to the next row.
TEST(ScreenTest, TabWritesBlanksToTheNextStop) {
  const std::vector<TabCase> cases = {
      {80, 1, 9},   {80, 8, 9},    {80, 9, 17},    {80, 73, 81}, {80, 80, 81},
      {40, 35, 41}, {100, 90, 97}, {100, 98, 101}, {5, 2, 6},
  };
  for (const TabCase& c : cases) {
    Screen screen(25, c.columns);
    ASSERT_TRUE(screen.placeCursor(3, 1));
    // The row is filled with x first, so cells the tab blanks can be told from cells it merely
    // skipped, and the x at the stop itself shows that the tab did not write too far.
    printText(screen, std::string(static_cast<std::size_t>(c.columns), 'x'));
    ASSERT_TRUE(screen.placeCursor(3, c.startColumn));
    printText(screen, "\t");
    expectCursor(screen, 3, c.endColumn);
    for (int column = c.startColumn; column < c.endColumn; ++column) {
      EXPECT_EQ(screen.cell(3, column), Cell{}) << c.columns << " columns, from " << c.startColumn;
    }
    // At the pending wrap there is no cell under the cursor to read.
    if (c.endColumn <= c.columns) {
      EXPECT_EQ(screen.cell(3, c.endColumn).glyph, U'x');
    }
  }
}

TEST(ScreenTest, ControlAtPendingWrapInASeparateTextFollowsTheFitRule) {
  Screen screen(25, 80);
  printText(screen, numbered(80));
  // The line ends first, so code 30 comes back up to column 1, not to the pending wrap.
  printText(screen, "\x1e");
  expectCursor(screen, 1, 1);
}

// The tab ends on row 2 at column 9, just as from column 1: the full row is left first and the
// stop is counted on the new row.
TEST(ScreenTest, TabAtPendingWrapWrapsFirst) {
  Screen screen(25, 80);
  printText(screen, numbered(80));
  printText(screen, "\t");
  expectCursor(screen, 2, 9);
}

// A carriage return goes to the next row as a line feed does. If it went back to column 1 of the
// same row, "cd" would overwrite "ab".
TEST(ScreenTest, LineEndCodesActAsLineEnd) {
  for (const char* text : {"ab\ncd", "ab\rcd"}) {
    Screen screen(25, 80);
    printText(screen, text);
    EXPECT_EQ(rowText(screen, 1), "ab");
    EXPECT_EQ(rowText(screen, 2), "cd");
    expectCursor(screen, 2, 3);
  }
}

TEST(ScreenTest, FormFeedClearsTheScreenInsideAText) {
  Screen screen(25, 80);
  ASSERT_TRUE(screen.placeCursor(25, 1));
  printText(screen, "gone");
  ASSERT_TRUE(screen.placeCursor(10, 1));
  // The form feed takes effect in the middle of the text: "old" is erased with the rest, row R
  // included, and "new" goes on from row 1, column 1.
  printText(screen, "old\fnew");
  EXPECT_EQ(rowText(screen, 1), "new");
  EXPECT_EQ(rowText(screen, 10), "");
  EXPECT_EQ(rowText(screen, 25), "");
}

TEST(ScreenTest, BellRingsInOrderWithoutMovingTheCursor) {
  Screen screen(25, 80);
  std::vector<int> bellColumns;
  // The bell routine reads the cursor at the moment it is called. Columns 2 and 3 show that each
  // bell comes after the character before it was written and before the next one.
  screen.print(toDisplayChars("A\aB\a"), PrintAs::kText,
               [&] { bellColumns.push_back(screen.cursorColumn()); });
  EXPECT_EQ(bellColumns, (std::vector<int>{2, 3}));
  EXPECT_EQ(rowText(screen, 1), "AB");
  // Without a bell routine the code is still not written.
  printText(screen, "\a");
  expectCursor(screen, 1, 3);
}

TEST(ScreenTest, OtherLowCodesAreWrittenAsGlyphs) {
  Screen screen(25, 80);
  // The length is given because the bytes include a zero, which would otherwise end the string.
  // Zero is written as a blank and still takes a cell, so four codes leave the cursor at column 5.
  printText(screen, std::string("\x08\x1b\x00\x7f", 4));
  EXPECT_EQ(screen.cell(1, 1).glyph, U'\u25D8');
  EXPECT_EQ(screen.cell(1, 2).glyph, U'\u2190');
  EXPECT_EQ(screen.cell(1, 3).glyph, U' ');
  EXPECT_EQ(screen.cell(1, 4).glyph, U'\u2302');
  expectCursor(screen, 1, 5);
}

// Single characters wrap one at a time: a and b fill columns 79 and 80, the wrap stays pending,
// and c carries it out before it is written on row 6.
TEST(ScreenTest, PutCharWrapsAtPendingWrapWithoutTheFitRule) {
  Screen screen(25, 80);
  ASSERT_TRUE(screen.placeCursor(5, 79));
  screen.putChar(U'a');
  screen.putChar(U'b');
  expectCursor(screen, 5, 81);
  screen.putChar(U'c');
  EXPECT_EQ(screen.cell(6, 1).glyph, U'c');
  expectCursor(screen, 6, 2);
}

// --- resize --------------------------------------------------------------------

// Where the terminal's cursor rests after the steps, on a 6 x 10 screen.
TEST(ScreenTest, CursorRestsRightAfterTheTextOfAPrintedLine) {
  // A rest away from the cursor lies on the row directly above it. It exists after printLine and
  // is dropped by the next print, cursor placement, clear or character; a resize keeps it while
  // its row is still on the screen.
  const struct {
    const char* name;
    std::function<void(Screen&)> steps;
    int restRow;
    int restColumn;
  } cases[] = {
      {"after printLine: after its text", [](Screen& s) { printLine(s, "abc"); }, 1, 4},
      {"after printText: the cursor", [](Screen& s) { printText(s, "abc"); }, 1, 4},
      {"an empty line: where it began", [](Screen& s) { printLine(s, ""); }, 1, 1},
      {"a text that ends at column C: the pending wrap",
       [](Screen& s) { printLine(s, "0123456789"); }, 1, 11},
      {"a text that ends with a line end: the row below it",
       [](Screen& s) { printLine(s, "abc\n"); }, 2, 1},
      {"the window's bottom row: after the text that the scroll moved up",
       [](Screen& s) {
         // Row 5 is the bottom of a five-row window, so the line end scrolls the text to row 4
         // while the cursor stays on row 5. The rest goes with the text.
         s.placeCursor(5, 1);
         printLine(s, "abc");
       },
       4, 4},
      {"row R: the text stays below the cursor, so the cursor",
       [](Screen& s) {
         // Row R does not scroll, so the cursor ends on row 5 above the text. A rest can only be
         // on the row over the cursor, so the cursor itself is the rest.
         s.placeCursor(6, 1);
         printLine(s, "abc");
       },
       5, 1},
      {"printText after printLine: the cursor",
       [](Screen& s) {
         printLine(s, "abc");
         // Even an empty print counts as a later step and drops the rest.
         printText(s, "");
       },
       2, 1},
      {"a cursor placed after printLine",
       [](Screen& s) {
         printLine(s, "abc");
         // The cursor already stands at row 2, column 1, yet placing it there still drops the
         // rest.
         s.placeCursor(2, 1);
       },
       2, 1},
      {"a clear after printLine",
       [](Screen& s) {
         printLine(s, "abc");
         s.clear();
       },
       1, 1},
      {"a character put after printLine",
       [](Screen& s) {
         printLine(s, "abc");
         s.putChar(U'x');
       },
       2, 2},
      {"narrower: the rest as far as the width shows it",
       [](Screen& s) {
         // The rest is at column 9 after eight characters. On four columns it is held to column 5,
         // the pending wrap of the new width, as a cursor would be.
         printLine(s, "abcdefgh");
         s.resize(6, 4);
       },
       1, 5},
      {"shorter: the rest moves up with its row",
       [](Screen& s) {
         s.placeCursor(4, 1);
         printLine(s, "abc");
         // The cursor is on row 5 and the new window has three rows, so two rows leave at the top:
         // the cursor goes to row 3, and the text with its rest from row 4 to row 2.
         s.resize(4, 10);
       },
       2, 4},
      {"shorter, its row gone: the cursor",
       [](Screen& s) {
         s.placeCursor(4, 1);
         printLine(s, "abc");
         // The new window has a single row, which the cursor's row takes. The text's row has left
         // the screen, so there is nothing for the rest to stand on.
         s.resize(2, 10);
       },
       1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Screen screen(6, 10);
    c.steps(screen);
    EXPECT_EQ(screen.restRow(), c.restRow);
    EXPECT_EQ(screen.restColumn(), c.restColumn);
    // The flag must agree with the two positions in every case, including those where the rest is
    // the cursor.
    EXPECT_EQ(screen.restsAwayFromCursor(), screen.restRow() != screen.cursorRow() ||
                                                screen.restColumn() != screen.cursorColumn());
  }
  // A window of one row scrolls the text away.
  Screen two(2, 10);
  printLine(two, "abc");
  EXPECT_FALSE(two.restsAwayFromCursor());
}

struct ResizeCase {
  const char* name;
  int cursorRow;  // on a 6 x 10 screen whose window rows 1 to 5 read "a123456789" to "e123456789"
  int cursorColumn;  // 11 is the pending wrap after column 10
  int rows;
  int columns;
  std::vector<std::string> expectedRows;  // every row of the new screen, trailing blanks cut
  int expectedRow;
  int expectedColumn;
};

void PrintTo(const ResizeCase& c, std::ostream* out) {
  *out << c.name;
}

class ScreenResizeTest : public ::testing::TestWithParam<ResizeCase> {};

TEST_P(ScreenResizeTest, RowsAndCursorFollowTheNewSize) {
  const ResizeCase& c = GetParam();
  Screen screen(6, 10);
  for (int row = 1; row <= 5; ++row) {
    ASSERT_TRUE(screen.placeCursor(row, 1));
    // Ten characters fill the row exactly and leave the wrap pending. Placing the cursor for the
    // next row drops that wrap, so the setup does not scroll.
    printText(screen, std::string(1, static_cast<char>('a' + row - 1)) + "123456789");
  }
  ASSERT_TRUE(screen.placeCursor(c.cursorRow, std::min(c.cursorColumn, 10)));
  // This replaces the digit in column 10 with z, which is why the case from the pending wrap
  // expects "c12345678z".
  if (c.cursorColumn == 11) printText(screen, "z");  // reach the pending wrap
  const std::uint64_t scrolled = screen.scrolledLines();

  screen.resize(c.rows, c.columns);

  ASSERT_EQ(screen.rows(), c.rows);
  ASSERT_EQ(screen.columns(), c.columns);
  std::vector<std::string> rows;
  for (int row = 1; row <= c.rows; ++row) rows.push_back(rowText(screen, row));
  EXPECT_EQ(rows, c.expectedRows);
  expectCursor(screen, c.expectedRow, c.expectedColumn);
  EXPECT_EQ(screen.scrolledLines(), scrolled) << "a resize is not a scroll";
  // Cells added by padding or by new rows must carry the default attribute as well as a blank
  // glyph.
  for (const Cell& cell : cellsOf(screen)) EXPECT_EQ(cell.attribute, kTextAttribute);
}

// With the cursor on row 5, going from six rows to four leaves a window of three, so 5 - 3 = 2
// rows leave at the top and the cursor ends on row 3. With the cursor on row 2 nothing needs to
// leave there, and rows d and e go at the bottom instead. A cursor at column 8 on four columns
// becomes 5, the pending wrap.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScreenResizeTest,
    ::testing::Values(
        // Shorter: rows below the cursor go first; the new row R is blank.
        ResizeCase{"ShorterCursorNearTheTop",
                   2,
                   3,
                   4,
                   10,
                   {"a123456789", "b123456789", "c123456789", ""},
                   2,
                   3},
        // Shorter: rows leave at the top as far as the cursor's row needs.
        ResizeCase{"ShorterKeepsTheCursorRowInView",
                   5,
                   1,
                   4,
                   10,
                   {"c123456789", "d123456789", "e123456789", ""},
                   3,
                   1},
        ResizeCase{"ShortestKeepsTheTwoRowsTheModelNeeds", 4, 6, 2, 10, {"d123456789", ""}, 1, 6},
        // Taller: blank rows come at the bottom; nothing scrolled away comes back.
        ResizeCase{
            "Taller",
            5,
            4,
            9,
            10,
            {"a123456789", "b123456789", "c123456789", "d123456789", "e123456789", "", "", "", ""},
            5,
            4},
        // Narrower: rows are cut, not reflowed; a cursor beyond the width waits to wrap.
        ResizeCase{"Narrower", 3, 8, 6, 4, {"a123", "b123", "c123", "d123", "e123", ""}, 3, 5},
        // Wider: rows are padded; a pending wrap becomes an ordinary column.
        ResizeCase{"WiderFromThePendingWrap",
                   3,
                   11,
                   6,
                   14,
                   {"a123456789", "b123456789", "c12345678z", "d123456789", "e123456789", ""},
                   3,
                   11},
        ResizeCase{"ShorterAndNarrower", 5, 10, 3, 5, {"d1234", "e1234", ""}, 2, 6},
        ResizeCase{"SameSizeChangesNothing",
                   4,
                   2,
                   6,
                   10,
                   {"a123456789", "b123456789", "c123456789", "d123456789", "e123456789", ""},
                   4,
                   2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ScreenTest, ResizeWithTheCursorOnRowRKeepsRowRAndTheWindowBottom) {
  Screen screen(6, 10);
  for (int row = 1; row <= 5; ++row) {
    ASSERT_TRUE(screen.placeCursor(row, 1));
    printText(screen, std::string(1, static_cast<char>('a' + row - 1)));
  }
  ASSERT_TRUE(screen.placeCursor(6, 1));
  printText(screen, "key");
  // A cursor on row R does not say which window row matters, so the window's bottom is kept: a and
  // b leave at the top, c to e stay, and row R with its text and cursor becomes row 4.
  screen.resize(4, 10);
  EXPECT_EQ(rowText(screen, 1), "c");
  EXPECT_EQ(rowText(screen, 3), "e");
  EXPECT_EQ(rowText(screen, 4), "key");
  expectCursor(screen, 4, 4);
  // Growing moves row R down to row 8 again, and its old place becomes a blank window row. Without
  // that, "key" would be left behind in the window.
  screen.resize(8, 10);
  EXPECT_EQ(rowText(screen, 4), "");
  EXPECT_EQ(rowText(screen, 8), "key");
  expectCursor(screen, 8, 4);
}

TEST(ScreenTest, PrintingAfterAResizeFollowsTheNewSize) {
  Screen screen(25, 80);
  for (int line = 1; line <= 13; ++line) printLine(screen, "line " + std::to_string(line));
  screen.resize(12, 40);
  expectCursor(screen, 11, 1);
  EXPECT_EQ(rowText(screen, 10), "line 13");
  // The fit rule measures against 40 columns, and a line end on row 11 scrolls rows 1 to 11.
  printText(screen, "It is time to pay the ");
  printText(screen, "WATER AND SEWAGE SERVICES");
  printLine(screen, " bill!");
  EXPECT_EQ(rowText(screen, 8), "line 13");
  EXPECT_EQ(rowText(screen, 9), "It is time to pay the");
  EXPECT_EQ(rowText(screen, 10), "WATER AND SEWAGE SERVICES bill!");
  EXPECT_EQ(rowText(screen, 11), "");
  EXPECT_EQ(rowText(screen, 12), "");
  EXPECT_EQ(screen.scrolledLines(), 2u);
  expectCursor(screen, 11, 1);
  EXPECT_THROW(screen.resize(1, 40), std::invalid_argument);
  EXPECT_THROW(screen.resize(12, 0), std::invalid_argument);
}

// Row `row` as UTF-8, each cell's character with its marks, the second cell
// of a wide character as "+", trailing blanks dropped.
std::string cellsText(const Screen& screen, int row) {
  // Reads a row through its cells' widths, so the text also shows where the second half of a wide
  // character stands. A half left alone after an overwrite would appear as a stray "+" or a
  // missing one.
  std::string text;
  for (const Cell& cell : screen.row(row)) {
    if (cell.width == CellWidth::kWideRight) {
      text += '+';
      continue;
    }
    appendUtf8(text, cell.glyph);
    for (const char32_t mark : cell.marks) {
      if (mark != 0) appendUtf8(text, mark);
    }
  }
  // Marks and "+" are not blanks, so a blank cell that carries a mark is kept, while plain blanks
  // after the last character are cut.
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

// The write step is a function because some cases need several prints or cursor moves. The
// expected column counts cells and not characters.
struct ColumnsCase {
  const char* name;
  int columns;  // of a 5-row screen
  std::function<void(Screen&)> write;
  std::vector<std::string> expectedRows;  // rows 1 to 3
  int expectedRow;
  int expectedColumn;
};

void PrintTo(const ColumnsCase& c, std::ostream* out) {
  *out << c.name;
}

class ScreenColumnsTest : public ::testing::TestWithParam<ColumnsCase> {};

TEST_P(ScreenColumnsTest, WideAndCombiningCharactersTakeTheirColumns) {
  const ColumnsCase& c = GetParam();
  Screen screen(5, c.columns);
  c.write(screen);
  std::vector<std::string> rows;
  for (int row = 1; row <= 3; ++row) rows.push_back(cellsText(screen, row));
  EXPECT_EQ(rows, c.expectedRows);
  expectCursor(screen, c.expectedRow, c.expectedColumn);
}

// The inner function keeps its own copy of the text, as it runs in the test body, long after this
// call has returned.
const auto kText = [](std::string bytes) {
  return [bytes](Screen& screen) { printText(screen, bytes); };
};

INSTANTIATE_TEST_SUITE_P(
    Cases, ScreenColumnsTest,
    ::testing::Values(
        ColumnsCase{
            "WideTakesTwoCells", 20, kText("\u96FB\u8A71 ok"), {"\u96FB+\u8A71+ ok", "", ""}, 1, 8},
        // The character rule: a wide character never splits across the margin.
        ColumnsCase{"WideAtColumnCGoesToTheNextRow",
                    10,
                    kText("abcdefghi\u96FB"),
                    {"abcdefghi", "\u96FB+", ""},
                    2,
                    3},
        ColumnsCase{"WideAfterAFullRow",
                    10,
                    kText("abcdefghij\u96FB"),
                    {"abcdefghij", "\u96FB+", ""},
                    2,
                    3},
        ColumnsCase{"WideEndingInColumnCLeavesThePendingWrap",
                    10,
                    kText("abcdefgh\u96FB"),
                    {"abcdefgh\u96FB+", "", ""},
                    1,
                    11},
        ColumnsCase{"WideOverColumnCLeavesWhatItHeld",
                    10,
                    [](Screen& s) {
                      s.placeCursor(1, 10);
                      printText(s, "z");
                      s.placeCursor(1, 10);
                      // One column is left and the character needs two, so it goes to row 2 whole.
                      // The cell in column 10 is not touched, and z stays.
                      s.putChar(U'\u96FB');
                    },
                    {"         z", "\u96FB+", ""},
                    2,
                    3},
        // The fit rule counts columns: four of them fit four columns, not three.
        ColumnsCase{"FitRuleCountsTwoColumnsForAWideCharacter",
                    10,
                    [](Screen& s) {
                      printText(s, "abcdef");
                      // Six columns are taken and two wide characters need four, which ends
                      // exactly at the pending wrap. The g then starts row 2 by the fit rule, and
                      // the same pair fits again behind it, up to column 5.
                      printText(s, "\u96FB\u8A71");
                      printText(s, "g");
                      printText(s, "\u96FB\u8A71");
                    },
                    {"abcdef\u96FB+\u8A71+", "g\u96FB+\u8A71+", ""},
                    2,
                    6},
        ColumnsCase{"FitRuleCountsNoColumnForAMark",
                    10,
                    [](Screen& s) {
                      printText(s, "abcdef");
                      // The mark counts for nothing, so 6 + 4 columns fill the row of ten.
                      // Counting it as a fifth column would send the text to row 2.
                      printText(s, "cafq\u0303");
                    },
                    {"abcdefcafq\u0303", "", ""},
                    1,
                    11},
        ColumnsCase{"TabCountsColumns", 20, kText("\u96FB\tx"), {"\u96FB+      x", "", ""}, 1, 10},
        // A mark rides on the cell before the cursor.
        ColumnsCase{
            "MarkRidesOnTheCellBefore", 20, kText("cafq\u0303!"), {"cafq\u0303!", "", ""}, 1, 6},
        ColumnsCase{"MarkRidesOnAWideCharacter",
                    20,
                    kText("\u96FB\u0301x"),
                    {"\u96FB\u0301+x", "", ""},
                    1,
                    4},
        ColumnsCase{"MarkAtThePendingWrapRidesOnColumnC",
                    10,
                    kText("abcdefghij\u0301"),
                    {"abcdefghij\u0301", "", ""},
                    1,
                    11},
        ColumnsCase{"JoinerAndVariationSelectorRideToo",
                    20,
                    kText("\U0001F468\u200D\U0001F469\u2764\uFE0F"),
                    {"\U0001F468\u200D+\U0001F469+\u2764\uFE0F", "", ""},
                    1,
                    6},
        ColumnsCase{"MarkWithNoBaseOnItsRowStandsOnABlank",
                    20,
                    [](Screen& s) {
                      printLine(s, "e");
                      // The mark is printed at column 1, where no cell stands before the cursor on
                      // its row. It must not reach back to the e on the row above, so it takes a
                      // blank cell and the a follows in column 2.
                      printText(s, "\u0301a");
                    },
                    {"e", " \u0301a", ""},
                    2,
                    3},
        ColumnsCase{"MarksBeyondFourAreDropped",
                    20,
                    kText("q\u0301\u0302\u0303\u0304\u0305\u0306x"),
                    {"q\u0301\u0302\u0303\u0304x", "", ""},
                    1,
                    3},
        // Writing over half of a wide character blanks its other half.
        ColumnsCase{"OverTheRightHalf",
                    20,
                    [](Screen& s) {
                      printText(s, "\u96FB\u8A71");
                      // Column 2 is the right half of the first character. Writing there would
                      // leave its left half alone in column 1, so that cell turns blank.
                      s.placeCursor(1, 2);
                      printText(s, "x");
                    },
                    {" x\u8A71+", "", ""},
                    1,
                    3},
        ColumnsCase{"OverTheLeftHalf",
                    20,
                    [](Screen& s) {
                      printText(s, "\u96FB\u8A71");
                      // Column 3 is the left half of the second character, so its right half in
                      // column 4 is blanked. The first character, in columns 1 and 2, is not
                      // touched.
                      s.placeCursor(1, 3);
                      printText(s, "y");
                    },
                    {"\u96FB+y", "", ""},
                    1,
                    4},
        ColumnsCase{"WideAcrossTwoWideOnes",
                    20,
                    [](Screen& s) {
                      printText(s, "\u96FB\u8A71");
                      // The new character covers columns 2 and 3, the right half of one wide
                      // character and the left half of the next. Both partners, columns 1 and 4,
                      // must be blanked.
                      s.placeCursor(1, 2);
                      printText(s, "\u4E2D");
                    },
                    {" \u4E2D+", "", ""},
                    1,
                    4},
        ColumnsCase{"MarkOfAnOverwrittenCellGoesWithIt",
                    20,
                    [](Screen& s) {
                      printText(s, "e\u0301");
                      s.placeCursor(1, 1);
                      // A write replaces the whole cell, marks included, so the old accent does
                      // not end up on the new letter.
                      printText(s, "o");
                    },
                    {"o", "", ""},
                    1,
                    2},
        // What cannot be shown is U+FFFD, one column.
        ColumnsCase{"WideOnAOneColumnScreen", 1, kText("\u96FB"), {"\uFFFD", "", ""}, 1, 2},
        ColumnsCase{"NoPlaceOnTheDisplay",
                    20,
                    [](Screen& s) {
                      s.putChar(U'\u202E');
                      s.putChar(U'\u0085');
                      // The value is built from its number because a character literal cannot name
                      // a surrogate. Like the two before it, it becomes U+FFFD and takes one
                      // column.
                      s.putChar(char32_t{0xD800});
                    },
                    {"\uFFFD\uFFFD\uFFFD", "", ""},
                    1,
                    4}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ScreenTest, ResizeBlanksAWideCharacterThatTheCutSplits) {
  Screen screen(5, 10);
  printLine(screen, "abcdefgh\u96FB");
  printLine(screen, "abcdefg\u96FB");
  // In row 1 the wide character stands in columns 9 and 10, so a width of nine would keep half of
  // it, and the cell turns blank. In row 2 it stands in columns 8 and 9 and survives whole.
  screen.resize(5, 9);
  EXPECT_EQ(cellsText(screen, 1), "abcdefgh");
  EXPECT_EQ(cellsText(screen, 2), "abcdefg\u96FB+");
  EXPECT_EQ(screen.cell(1, 9), Cell{});
  screen.resize(5, 12);
  EXPECT_EQ(cellsText(screen, 2), "abcdefg\u96FB+");
}

TEST(ScreenTest, WideRowsScrollWhole) {
  Screen screen(4, 6);
  printLine(screen, "e\u0301");
  // Three wide characters fill the six columns exactly, and the line end at the pending wrap still
  // moves down one row. The third line end is on row 3, the window's bottom, so there is one
  // scroll and the first row leaves.
  printLine(screen, "\u96FB\u8A71\u4E2D");
  printLine(screen, "x");
  EXPECT_EQ(screen.scrolledLines(), 1u);
  EXPECT_EQ(cellsText(screen, 1), "\u96FB+\u8A71+\u4E2D+");
  EXPECT_EQ(cellsText(screen, 2), "x");
}

TEST(ScreenTest, CopiesShareRowsUntilOneWrites) {
  Screen first(6, 10);
  printLine(first, "one");
  printLine(first, "two");
  Screen second = first;
  // Row 3 was a cleared row, shared by both screens and by the other cleared rows. The write must
  // give the copy a row of its own, or the text would show up in all of them.
  printText(second, "three");
  EXPECT_TRUE(second.sharesRow(1, first, 1));
  EXPECT_TRUE(second.sharesRow(2, first, 2));
  EXPECT_FALSE(second.sharesRow(3, first, 3));
  EXPECT_EQ(rowText(first, 3), "") << "a write to a copy reached the screen it came from";
  EXPECT_TRUE(first.isClearedRow(3));
  EXPECT_FALSE(second.isClearedRow(3));

  // A scroll moves the rows themselves; the row it brings in is a cleared one.
  Screen scrolled = second;
  // The cursor stands on row 3 of a window of five. Two line ends bring it to row 5 and the third
  // scrolls, so row 2 of the source becomes row 1 here, still the same shared row.
  for (int line = 0; line < 3; ++line) printLine(scrolled, "");
  EXPECT_TRUE(scrolled.sharesRow(1, second, 2));
  EXPECT_TRUE(scrolled.isClearedRow(5));
  EXPECT_FALSE(scrolled.isClearedRow(1));
  scrolled.clear();
  for (int row = 1; row <= 6; ++row) EXPECT_TRUE(scrolled.isClearedRow(row)) << row;
  // Clearing the copy swaps its rows for cleared ones and does not blank the cells in place, so
  // the screen it was copied from keeps its text.
  EXPECT_EQ(rowText(second, 1), "one");
}

}  // namespace
}  // namespace tallimer
