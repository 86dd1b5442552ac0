/*
 * Runs the drawing helpers on the headless console and checks what they leave in Video:
 * characters, attributes, cursor shape and cursor position. Colours, cursor and cells persist from
 * call to call, so the fixture resets the console before each test, and the table loops that draw
 * text or lamps reset it again for each case. An attribute holds the text colour in its low four
 * bits, the background in the next three and blink in the top bit.
 */
#include "screen/screen_helpers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/headless/console.h"
#include "platform/screen.h"
#include "screen/layout.h"

namespace {

Text MakeText(const std::string& s) {
  Text t;
  Assign(t, reinterpret_cast<const uint8_t*>(s.data()), static_cast<int>(s.size()));
  return t;
}

// Takes 1-based positions; on an 80-column screen, column 3 of row 6 is cell 5 * 80 + 2 = 402.
const ScreenCell& Cell(int column, int row) { return Video.cells[(row - 1) * kScreenColumns + column - 1]; }

class ScreenHelpersTest : public ::testing::Test {
 protected:
  void SetUp() override { HeadlessReset(); }
};

TEST_F(ScreenHelpersTest, CursorShapesUseTheirScanLines) {
  struct Case {
    CursorShape shape;
    uint8_t first;
    uint8_t last;
  };
  const Case cases[] = {
      {Block, 0x00, 0x07},
      {Underline, 0x06, 0x07},
      {Hidden, 0x20, 0x00},
      {HalfBlock, 0x04, 0x07},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "shape " << int(c.shape));
    // Start from a shape that differs from every one in the table.
    SetCursorType(0x0E, 0x0F);
    SetCursorShape(c.shape);
    EXPECT_EQ(Video.cursorStartLine, c.first);
    EXPECT_EQ(Video.cursorEndLine, c.last);
  }
}

TEST_F(ScreenHelpersTest, WriteHighlightedDrawsWordStartsBright) {
  // In the masks, 'H' marks a cell drawn in colour + 8 and ' ' one drawn in colour.
  struct Case {
    const char* text;
    const char* mask;
    uint8_t colour;
    uint8_t normalAttribute;
    uint8_t highlightAttribute;
    // The colour left in effect. It is the highlight when the text ends in a space that itself
    // starts a word, as in " " and "ab  ", and the normal one otherwise.
    uint8_t finalAttribute;
  };
  // In "a  b" the first space is drawn normally and starts a word. The second space is therefore
  // bright and starts another, so b is bright too.
  const Case cases[] = {
      {"separated installation package archive from executable...",
       "H         H            H       H       H    H            ", 2, 0x12, 0x1A, 0x12},
      {" ab", "HH ", 2, 0x12, 0x1A, 0x12},
      {"a  b", "H HH", 2, 0x12, 0x1A, 0x12},
      {"x", "H", 2, 0x12, 0x1A, 0x12},
      {" ", "H", 2, 0x12, 0x1A, 0x1A},
      {"ab  ", "H  H", 2, 0x12, 0x1A, 0x1A},
      {"ab ", "H  ", 2, 0x12, 0x1A, 0x12},
      {"", "", 2, 0x12, 0x1A, 0x12},
      // 7 + 8 is white; 12 + 8 is 20, red blinking, by the text-colour rule.
      {"on top", "H  H  ", 7, 0x17, 0x1F, 0x17},
      {"ok go", "H  H ", 12, 0x1C, 0x94, 0x1C},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "text \"" << c.text << "\" in colour " << int(c.colour));
    HeadlessReset();
    // The loop below reads one mask character for each text character.
    ASSERT_EQ(strlen(c.text), strlen(c.mask));
    SetBackground(1);  // must survive: only the text colour is set
    // No case expects colour 5, so even the empty text shows that the colour gets set: 0x15
    // becomes 0x12.
    SetForeground(5);
    MoveCursor(3, 6);
    WriteHighlighted(MakeText(c.text), c.colour);

    const int n = static_cast<int>(strlen(c.text));
    for (int i = 0; i < n; ++i) {
      SCOPED_TRACE(testing::Message() << "character " << i + 1);
      EXPECT_EQ(Cell(3 + i, 6).character, static_cast<uint8_t>(c.text[i]));
      EXPECT_EQ(Cell(3 + i, 6).attribute, c.mask[i] == 'H' ? c.highlightAttribute : c.normalAttribute);
    }
    // The index of column 3 + n in row 6, the first cell after the text.
    EXPECT_FALSE(Video.touched[(6 - 1) * kScreenColumns + 3 + n - 1]) << "wrote past the text";
    EXPECT_EQ(CursorColumn(), 3 + n);
    EXPECT_EQ(CursorRow(), 6);
    EXPECT_EQ(Video.attribute, c.finalAttribute);
  }
}

TEST_F(ScreenHelpersTest, ShowLampLeavesCursorAndColours) {
  struct Case {
    LampPlace lamp;
    uint8_t textColour;
    uint8_t background;
    uint8_t attribute;
  };
  const Case cases[] = {
      {kValidationLamp, 28, 0, 0x8C},   // blinking light red
      {kErasingTempLamp, 12, 0, 0x0C},  // lit
      {kUserInputLamp, 4, 0, 0x04},     // off, as the logo holds it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "lamp " << c.lamp.label << " colour " << int(c.textColour));
    HeadlessReset();
    // White on red, 0x4F, matches no expected attribute, so a lamp drawn in the old colours would
    // fail.
    SetForeground(15);
    SetBackground(4);
    ShowLamp(c.lamp.column, c.lamp.row, c.textColour, c.background);
    EXPECT_EQ(Cell(c.lamp.column, c.lamp.row).character, kLampCharacter);
    EXPECT_EQ(Cell(c.lamp.column, c.lamp.row).attribute, c.attribute);
    EXPECT_EQ(CursorColumn(), c.lamp.column + 1);
    EXPECT_EQ(CursorRow(), c.lamp.row);
    EXPECT_EQ(Video.attribute, c.attribute);
  }
}

TEST_F(ScreenHelpersTest, SetColorsTakesTextColourThenBackground) {
  SetForeground(1);
  SetBackground(2);
  SetColors(28, 4);
  // Colour 28 is 16 for blink plus 12: 0x80 + 0x0C, with background 4 as 0x40, makes 0xCC. The
  // next call must clear the blink bit again.
  EXPECT_EQ(Video.attribute, 0xCC);
  SetColors(15, 0);
  EXPECT_EQ(Video.attribute, 0x0F);
}

TEST_F(ScreenHelpersTest, SavedCursorPositionIsPlacedBack) {
  MoveCursor(43, 8);
  uint8_t column = 0;
  uint8_t row = 0;
  SaveCursorPos(column, row);
  EXPECT_EQ(column, 43);
  EXPECT_EQ(row, 8);

  // Moves away first, so the last checks cannot pass on a cursor that never moved.
  MoveCursor(1, 20);
  PlaceCursor(column, row);
  EXPECT_EQ(CursorColumn(), 43);
  EXPECT_EQ(CursorRow(), 8);
}

}  // namespace
