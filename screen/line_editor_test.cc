/*
 * Drives EditLine on a headless console and checks what it leaves behind: the text, the returned
 * key, the cursor and the screen cells. The keys are queued before each call, and each queue has
 * to hold a terminator, because EditLine keeps waiting until it reads one. KeyScripts runs a table
 * of short edits in a field of six cells; the tests after it cover the 43-cell field, overlong
 * texts, the cursor shape and masked output. The console and HideCursorOnExit are shared state, so
 * the fixture resets both before a test.
 */
#include "screen/line_editor.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "platform/headless/console.h"
#include "platform/keys.h"
#include "platform/screen.h"
#include "screen/screen_helpers.h"

namespace {

// Extended keys as the keyboard delivers them: 0, then the second code.
const std::vector<uint8_t> kHomeKey = {kExtendedKey, kHome};
const std::vector<uint8_t> kLeftKey = {kExtendedKey, kLeft};
const std::vector<uint8_t> kRightKey = {kExtendedKey, kRight};
const std::vector<uint8_t> kEndKey = {kExtendedKey, kEnd};
const std::vector<uint8_t> kInsKey = {kExtendedKey, kInsert};
const std::vector<uint8_t> kDelKey = {kExtendedKey, kDelete};

// Joins the parts in order into one key queue, so that a script can mix typed text, single codes
// and two-byte extended keys.
std::vector<uint8_t> Keys(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}
std::vector<uint8_t> Typed(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }
std::vector<uint8_t> Key(uint8_t code) { return {code}; }

Text MakeText(const std::string& s) {
  Text t;
  Assign(t, reinterpret_cast<const uint8_t*>(s.data()), static_cast<int>(s.size()));
  return t;
}
std::string FromText(const Text& t) { return std::string(reinterpret_cast<const char*>(t.chars), t.length); }

TerminatorSet Terminators(std::initializer_list<uint8_t> codes) {
  // The empty braces clear all 32 bytes, so only the codes added below are members.
  TerminatorSet set{};
  for (uint8_t c : codes) set.Add(c);
  return set;
}

// Turns 1-based coordinates into an index counted row by row: on 80 columns, column 11 of row 4 is
// 3 * 80 + 10 = 250. It returns a reference, so tests can plant marks as well as read cells. The
// range is not checked.
ScreenCell& Cell(int column, int row) { return Video.cells[(row - 1) * kScreenColumns + column - 1]; }

// A small field with a marked cell on each side, so a write outside it shows.
constexpr uint8_t kColumn = 11;
constexpr uint8_t kRow = 4;
constexpr uint8_t kWidth = 6;
constexpr uint8_t kFillColour = 7;
constexpr uint8_t kTextColour = 15;
constexpr uint8_t kBackground = 4;
// An attribute holds the background in its high four bits and the foreground in its low four:
// background 4 with fill colour 7 gives 0x47, and with text colour 15 it gives 0x4F.
constexpr uint8_t kFillAttribute = 0x47;
constexpr uint8_t kTextAttribute = 0x4F;
// Differs from both attributes the editor writes here, so a mark that was drawn over is noticed by
// its colour too.
constexpr uint8_t kMarkAttribute = 0x2E;
constexpr uint8_t kBlankAttribute = 0x07;

// The expected row from kColumn - 1 to kColumn + kWidth + 3, one symbol per cell:
// '#' the untouched mark, '.' a fill character in the fill colour, '_' a cell never
// written, '*' a masked character and anything else that character, both in the
// text colour.
void ExpectRow(const std::string& expected) {
  // Eleven symbols for a width of 6: the left mark, six field cells, the right mark and three
  // cells beyond it. A failure here returns from this helper only; the calling test goes on.
  ASSERT_EQ(expected.size(), kWidth + 5u);
  for (size_t i = 0; i < expected.size(); ++i) {
    const int column = kColumn - 1 + static_cast<int>(i);
    SCOPED_TRACE(testing::Message() << "column " << column);
    const ScreenCell& cell = Cell(column, kRow);
    switch (expected[i]) {
      case '#':
        EXPECT_EQ(cell.character, '#');
        EXPECT_EQ(cell.attribute, kMarkAttribute);
        break;
      case '.':
        EXPECT_EQ(cell.character, kShadeCharacter);
        EXPECT_EQ(cell.attribute, kFillAttribute);
        break;
      case '_':
        EXPECT_EQ(cell.character, ' ');
        EXPECT_EQ(cell.attribute, kBlankAttribute);
        break;
      case '*':
        EXPECT_EQ(cell.character, kLampCharacter);
        EXPECT_EQ(cell.attribute, kTextAttribute);
        break;
      default:
        EXPECT_EQ(cell.character, static_cast<uint8_t>(expected[i]));
        EXPECT_EQ(cell.attribute, kTextAttribute);
        break;
    }
  }
}

class LineEditorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HeadlessReset();
    InitLineEditor();
  }
  // Clears HideCursorOnExit again, so that a test which set it does not leave it true for later
  // code.
  void TearDown() override { InitLineEditor(); }

  // Marks columns 10 and 17, the neighbours of field cells 11 to 16. Call it after HeadlessReset,
  // which sets the screen back to blank cells.
  void PlaceMarks() {
    Cell(kColumn - 1, kRow) = ScreenCell{'#', kMarkAttribute};
    Cell(kColumn + kWidth, kRow) = ScreenCell{'#', kMarkAttribute};
  }
};

// One editing session: the text and keys that go in, then what must come out. The members with
// defaults suit the plain case, so a row names them only when it needs a masked display, another
// terminator set or the block cursor.
struct ScriptCase {
  const char* name;
  std::string initial;
  std::vector<uint8_t> keys;
  std::string text;
  uint8_t result;
  // The 1-based place in the text where the cursor must end, not a screen column; index 4 stands
  // for column 14.
  int index;
  std::string row;
  // Only 1 shows the characters themselves. The masked rows use 0, 2 and 255 to show that other
  // values mask.
  uint8_t displayMode = 1;
  TerminatorSet terminators = Terminators({kEnter, kEsc});
  bool underline = true;  // else Block, the overwrite cursor
};

TEST_F(LineEditorTest, KeyScripts) {
  // Two rows are worth tracing. Overwriting at the end of "abcd" puts x and y in cells 5 and 6,
  // and z is dropped because index 7 is past the width. In the row that cuts "abcdefghi", three
  // Backspaces leave six characters, so x is dropped; a fourth leaves five, y then fits and z is
  // dropped again.
  const ScriptCase cases[] = {
      {"empty initial text", "", Keys({Key(kEnter)}), "", kEnter, 1, "#......#___"},
      {"Esc", "abc", Keys({Key(kEsc)}), "abc", kEsc, 4, "#abc...#___"},
      {"Enter after typing", "", Keys({Typed("dir"), Key(kEnter)}), "dir", kEnter, 4, "#dir...#___"},
      {"Esc after typing keeps the edit", "a", Keys({Typed("b"), Key(kEsc)}), "ab", kEsc, 3, "#ab....#___"},
      {"Left and Home at index 1", "abc", Keys({kHomeKey, kLeftKey, kHomeKey, Key(kEnter)}), "abc", kEnter, 1,
       "#abc...#___"},
      {"Left moves one", "abc", Keys({kLeftKey, Key(kEnter)}), "abc", kEnter, 3, "#abc...#___"},
      {"Right at the end stays", "abc", Keys({kRightKey, Key(kEnter)}), "abc", kEnter, 4, "#abc...#___"},
      {"Right moves one", "abc", Keys({kHomeKey, kRightKey, Key(kEnter)}), "abc", kEnter, 2, "#abc...#___"},
      {"End from the start", "abc", Keys({kHomeKey, kEndKey, Key(kEnter)}), "abc", kEnter, 4, "#abc...#___"},
      {"Backspace at index 1", "abc", Keys({kHomeKey, Key(kBackspace), Key(kEnter)}), "abc", kEnter, 1, "#abc...#___"},
      {"Backspace at the end", "abc", Keys({Key(kBackspace), Key(kEnter)}), "ab", kEnter, 3, "#ab....#___"},
      {"Backspace inside", "abc", Keys({kLeftKey, Key(kBackspace), Key(kEnter)}), "ac", kEnter, 2, "#ac....#___"},
      {"Backspace empties the field", "ab", Keys({Key(kBackspace), Key(kBackspace), Key(kBackspace), Key(kEnter)}), "",
       kEnter, 1, "#......#___"},
      {"Delete at the end", "abc", Keys({kDelKey, Key(kEnter)}), "abc", kEnter, 4, "#abc...#___"},
      {"Delete at the end of a full field", "abcdef", Keys({kDelKey, Key(kEnter)}), "abcdef", kEnter, 7, "#abcdef#___"},
      {"Delete at the start", "abcdef", Keys({kHomeKey, kDelKey, Key(kEnter)}), "bcdef", kEnter, 1, "#bcdef.#___"},
      {"Delete inside", "abc", Keys({kLeftKey, kLeftKey, kDelKey, Key(kEnter)}), "ac", kEnter, 2, "#ac....#___"},
      {"insert inside", "ac", Keys({kLeftKey, Typed("b"), Key(kEnter)}), "abc", kEnter, 3, "#abc...#___"},
      {"insert at the start", "bc", Keys({kHomeKey, Typed("a"), Key(kEnter)}), "abc", kEnter, 2, "#abc...#___"},
      {"typing to full width", "", Keys({Typed("abcdefgh"), Key(kEnter)}), "abcdef", kEnter, 7, "#abcdef#___"},
      {"insert into a full field", "abcdef", Keys({kHomeKey, Typed("x"), Key(kEnter)}), "abcdef", kEnter, 1,
       "#abcdef#___"},
      {"overwrite", "abcdef", Keys({kHomeKey, kInsKey, Typed("xy"), Key(kEnter)}), "xycdef", kEnter, 3, "#xycdef#___",
       1, Terminators({kEnter, kEsc}), false},
      {"overwrite the last cell", "abcdef", Keys({kLeftKey, kInsKey, Typed("z"), Key(kEnter)}), "abcdez", kEnter, 7,
       "#abcdez#___", 1, Terminators({kEnter, kEsc}), false},
      {"overwrite past the field", "abcdef", Keys({kInsKey, Typed("x"), Key(kEnter)}), "abcdef", kEnter, 7,
       "#abcdef#___", 1, Terminators({kEnter, kEsc}), false},
      {"overwrite at the end grows the text", "abcd", Keys({kInsKey, Typed("xyz"), Key(kEnter)}), "abcdxy", kEnter, 7,
       "#abcdxy#___", 1, Terminators({kEnter, kEsc}), false},
      {"Insert twice is insert mode again", "ab", Keys({kInsKey, kInsKey, kHomeKey, Typed("x"), Key(kEnter)}), "xab",
       kEnter, 2, "#xab...#___"},
      {"other control codes ignored", "ab", Keys({Key(1), Key(9), Key(31), Key(kEnter)}), "ab", kEnter, 3,
       "#ab....#___"},
      {"other extended keys ignored", "ab", Keys({{0, 72}, {0, 59}, {0, 0}, Key(kEnter)}), "ab", kEnter, 3,
       "#ab....#___"},
      {"a control code in the set ends", "ab", Keys({Key(9)}), "ab", 9, 3, "#ab....#___", 1,
       Terminators({kEnter, kEsc, 9})},
      {"an extended key whose second code is in the set", "ab", Keys({{0, 72}}), "ab", 72, 3, "#ab....#___", 1,
       Terminators({kEnter, kEsc, 72})},
      {"extended second code 13 ends as Enter", "ab", Keys({{0, kEnter}}), "ab", kEnter, 3, "#ab....#___"},
      {"an extended key in the set wins over its meaning", "ab", Keys({kHomeKey}), "ab", 71, 3, "#ab....#___", 1,
       Terminators({kEnter, 71})},
      {"code 8 in the set still erases", "ab", Keys({Key(kBackspace), Key(kEnter)}), "a", kEnter, 2, "#a.....#___", 1,
       Terminators({kEnter, kBackspace})},
      {"typed codes in the set are typed", "", Keys({Typed("q "), Key(255), Key(kEnter)}), "q \xFF", kEnter, 4,
       "#q \xFF...#___", 1, Terminators({kEnter, 'q', ' ', 255})},
      {"masked initial text", "abc", Keys({Key(kEnter)}), "abc", kEnter, 4, "#***...#___", 2},
      {"masked typing and deleting", "abc", Keys({Typed("d"), kHomeKey, kDelKey, Key(kEnter)}), "bcd", kEnter, 1,
       "#***...#___", 0},
      {"masked Backspace", "abcd", Keys({kLeftKey, Key(kBackspace), Key(kEnter)}), "abd", kEnter, 3, "#***...#___",
       255},
      {"initial text longer than the field", "abcdefghi", Keys({Typed("x"), Key(kEnter)}), "abcdefghi", kEnter, 10,
       "#abcdefghi_"},
      {"longer text cut below the width", "abcdefghi",
       Keys({Key(kBackspace), Key(kBackspace), Key(kBackspace), Typed("x"), Key(kBackspace), Typed("yz"), Key(kEnter)}),
       "abcdey", kEnter, 7, "#abcdey..._"},
      {"longer text shortened by Delete", "abcdefgh", Keys({kHomeKey, kDelKey, kDelKey, kDelKey, Key(kEnter)}), "defgh",
       kEnter, 1, "#defgh...__"},
  };
  for (const ScriptCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.name << ": initial \"" << c.initial << "\"");
    // Every row needs a fresh console, since cells or a cursor shape left by the row before would
    // upset the checks. The marks go in after the reset.
    HeadlessReset();
    PlaceMarks();
    // The whole script is queued first, because EditLine does not return to the test between keys.
    HeadlessQueueKeys(c.keys.data(), static_cast<int>(c.keys.size()));
    Text text = MakeText(c.initial);

    const uint8_t result = EditLine(kColumn, kRow, kWidth, kFillColour, kTextColour, kBackground,
                                    kShadeCharacter, c.terminators, c.displayMode, text);

    EXPECT_EQ(result, c.result);
    EXPECT_EQ(FromText(text), c.text);
    // Shows that the script was read to its end, so no earlier key closed the field.
    EXPECT_EQ(HeadlessPendingKeys(), 0);
    // Index 1 is the field's first column, so index 7 after a full field means column 17, on the
    // right mark.
    EXPECT_EQ(CursorColumn(), kColumn + c.index - 1) << "index " << c.index;
    EXPECT_EQ(CursorRow(), kRow);
    // Holds even when the last thing drawn was a fill character, as the editor goes back to the
    // text colour after it.
    EXPECT_EQ(Video.attribute, kTextAttribute);
    EXPECT_EQ(Video.cursorStartLine, c.underline ? 6 : 0);
    EXPECT_EQ(Video.cursorEndLine, 7);
    ExpectRow(c.row);
  }
}

TEST_F(LineEditorTest, DestinationFieldReachesColumn80) {
  // The main sequence's field: 43 cells from column 37, the last at 79.
  Cell(80, 8) = ScreenCell{'#', kMarkAttribute};
  Cell(36, 8) = ScreenCell{'#', kMarkAttribute};
  const std::string typed(43, 'p');
  HeadlessQueueText(typed.c_str());
  // The field is full after 43 characters, so this one must be neither stored nor drawn.
  HeadlessQueueText("q");
  // Delete at index 44, one past the full field, has nothing to remove and must not paint a fill
  // character over the mark in column 80.
  const uint8_t del[] = {0, 83};
  HeadlessQueueKeys(del, 2);
  HeadlessQueueKeys(&kEnter, 1);
  // The braces are needed: Text has no constructor, and EditLine reads the length at once to place
  // the cursor.
  Text text{};

  EXPECT_EQ(EditLine(37, 8, 43, 7, 15, 4, kShadeCharacter, Terminators({kEnter, kEsc}), 1, text), kEnter);

  EXPECT_EQ(FromText(text), typed);
  EXPECT_EQ(CursorColumn(), 80);
  EXPECT_EQ(CursorRow(), 8);
  for (int column = 37; column <= 79; ++column) {
    SCOPED_TRACE(testing::Message() << "column " << column);
    EXPECT_EQ(Cell(column, 8).character, 'p');
    EXPECT_EQ(Cell(column, 8).attribute, 0x4F);
  }
  EXPECT_EQ(Cell(80, 8).character, '#');
  EXPECT_EQ(Cell(80, 8).attribute, kMarkAttribute);
  EXPECT_EQ(Cell(36, 8).character, '#');
  // A blank here shows that nothing ran on into the next row.
  EXPECT_EQ(Cell(1, 9).character, ' ');
}

TEST_F(LineEditorTest, LongInitialTextRunsOnToTheNextRow) {
  const std::string initial(50, 'w');
  // Fifty characters already exceed the width of 43, so x is refused and the text stays as it was.
  HeadlessQueueText("x");
  HeadlessQueueKeys(&kEnter, 1);
  Text text = MakeText(initial);

  EXPECT_EQ(EditLine(37, 8, 43, 7, 15, 4, kShadeCharacter, Terminators({kEnter, kEsc}), 1, text), kEnter);

  EXPECT_EQ(FromText(text), initial);
  // Row 8 has room for 44 characters from column 37 on; the other six land in columns 1 to 6 of
  // row 9.
  for (int column = 37; column <= 80; ++column) EXPECT_EQ(Cell(column, 8).character, 'w') << column;
  for (int column = 1; column <= 6; ++column) EXPECT_EQ(Cell(column, 9).character, 'w') << column;
  EXPECT_EQ(Cell(7, 9).character, ' ');
  // Index 51 would be column 87: no such column, so the cursor stays where the text ended.
  EXPECT_EQ(CursorColumn(), 7);
  EXPECT_EQ(CursorRow(), 9);
}

TEST_F(LineEditorTest, IndexBeyondEightBitColumnsDoesNotWrapOntoTheScreen) {
  // 255 characters from column 37 end at column 51 of row 11; index 256 stands
  // for column 292, which must not become column 36.
  const std::string initial(255, 'm');
  HeadlessQueueKeys(&kEnter, 1);
  Text text = MakeText(initial);

  EXPECT_EQ(EditLine(37, 8, 43, 7, 15, 4, kShadeCharacter, Terminators({kEnter, kEsc}), 1, text), kEnter);

  // Row 8 takes 44 characters, rows 9 and 10 take 80 each and row 11 the remaining 51, which
  // leaves the cursor in column 52.
  EXPECT_EQ(CursorColumn(), 52);
  EXPECT_EQ(CursorRow(), 11);
}

TEST_F(LineEditorTest, EveryCallStartsInInsertModeWithUnderline) {
  Text text = MakeText("ab");
  const uint8_t first[] = {0, 82, kEnter};
  HeadlessQueueKeys(first, 3);
  EditLine(kColumn, kRow, kWidth, kFillColour, kTextColour, kBackground, kShadeCharacter,
           Terminators({kEnter, kEsc}), 1, text);
  // Stops the test if the first call did not end in overwrite mode, since the second call would
  // then prove nothing.
  ASSERT_EQ(Video.cursorStartLine, 0) << "Insert gives the block cursor";

  // Typing at the start would overwrite if overwrite mode had lasted.
  const uint8_t second[] = {0, 71, 'x', kEnter};
  HeadlessQueueKeys(second, 4);
  EditLine(kColumn, kRow, kWidth, kFillColour, kTextColour, kBackground, kShadeCharacter,
           Terminators({kEnter, kEsc}), 1, text);
  // Inserting x at the start gives "xab"; overwriting would have given "xb".
  EXPECT_EQ(FromText(text), "xab");
  EXPECT_EQ(Video.cursorStartLine, 6);
  EXPECT_EQ(Video.cursorEndLine, 7);
}

TEST_F(LineEditorTest, HideCursorOnExitHidesTheCursorOnReturn) {
  struct Case {
    bool hide;
    uint8_t startLine;
    uint8_t endLine;
  };
  // With the flag false the cursor keeps the underline shape it was given at the start of the
  // call.
  const Case cases[] = {{false, 6, 7}, {true, 0x20, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "HideCursorOnExit " << c.hide);
    HeadlessReset();
    // Set before the call, because EditLine looks at the flag just before it returns.
    HideCursorOnExit = c.hide;
    HeadlessQueueKeys(&kEsc, 1);
    Text text = MakeText("abc");
    EXPECT_EQ(EditLine(kColumn, kRow, kWidth, kFillColour, kTextColour, kBackground, kShadeCharacter,
                       Terminators({kEnter, kEsc}), 1, text),
              kEsc);
    EXPECT_EQ(Video.cursorStartLine, c.startLine);
    EXPECT_EQ(Video.cursorEndLine, c.endLine);
  }
}

TEST_F(LineEditorTest, InitLineEditorClearsHideCursorOnExit) {
  // SetUp has already cleared the flag, so without this line the check would pass even if
  // InitLineEditor did nothing.
  HideCursorOnExit = true;
  InitLineEditor();
  EXPECT_FALSE(HideCursorOnExit);
}

TEST_F(LineEditorTest, WriteMaskedWritesOneSquarePerCharacter) {
  struct Case {
    std::string text;
    int squares;
  };
  const Case cases[] = {{"", 0}, {"a", 1}, {"secret pw", 9}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "\"" << c.text << "\"");
    HeadlessReset();
    // Foreground 2 on background 1 must come out as attribute 0x12, which shows that WriteMasked
    // uses the current colours and sets none of its own.
    SetForeground(2);
    SetBackground(1);
    MoveCursor(5, 3);
    WriteMasked(MakeText(c.text));
    for (int i = 0; i < c.squares; ++i) {
      EXPECT_EQ(Cell(5 + i, 3).character, kLampCharacter) << "cell " << i;
      EXPECT_EQ(Cell(5 + i, 3).attribute, 0x12) << "cell " << i;
    }
    // The cell after the last square must still be blank; for the empty text that is the starting
    // cell, column 5.
    EXPECT_EQ(Cell(5 + c.squares, 3).character, ' ');
    EXPECT_EQ(CursorColumn(), 5 + c.squares);
  }
}

}  // namespace
