/*
 * Checks BuildFrame by what a user would see: the bytes of each frame go into ModelTerminal, a
 * strict little parser, and the resulting cells are compared with Video. The fixture's Frame
 * helper builds, feeds and returns one frame, and ExpectModelShowsVideo does the comparison. Tests
 * change Video directly through Put and FillScreen, or through the console calls when cursor and
 * scrolling matter. Video is shared by all tests, so SetUp resets it. The TerminalFrame is not
 * reset there: a test calls FrameReset first, with the same size as its model, and keeps feeding
 * one model so that the frame's shadow and the model stay in step.
 */
#include "platform/terminal/terminal_frame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/headless/console.h"
#include "platform/cp437.h"
#include "platform/screen.h"

namespace {

// A small terminal that understands just what a frame may contain, and complains
// about anything else, so tests check what the user would see.
struct ModelTerminal {
  // Cells move whole when the model scrolls, so writes travels with its glyph and still counts
  // only glyphs drawn, not rows shifted.
  struct Cell {
    uint32_t glyph = '?';  // '?' marks what was there before the installer
    uint32_t foreground = 0;
    uint32_t background = 0;
    bool blink = false;
    int writes = 0;
  };
  int columns, rows;
  std::vector<Cell> cells;
  int column = 1, row = 1;
  // Set after a glyph in the last column: the cursor stays there, and the wrap happens only if
  // another glyph follows. A frame may therefore fill the last column, even of the last row,
  // without wrapping.
  bool pendingWrap = false;
  // Scroll region, 1-based with both ends included; at first it is the whole terminal.
  int top = 1, bottom;
  uint32_t foreground = 0xDEFA17, background = 0xDEFA17;
  bool blink = false;
  // A reset raises this but leaves foreground and background at their old values, so only this
  // flag tells that a glyph would come out in the default colours.
  bool coloursDefault = true;
  // Style and visibility stay -1 until a frame sets them, so a test that expects 0 or 1 fails if
  // nothing was sent.
  int cursorStyle = -1;
  int cursorVisible = -1;
  int wraps = 0;
  int glyphsWritten = 0;
  int colourChanges = 0;
  std::vector<std::string> errors;

  ModelTerminal(int c, int r) : columns(c), rows(r), cells(c * r), bottom(r) {}

  // Both coordinates are 1-based, as in the cursor sequences: on an 80-column model, At(80, 25) is
  // cells[24 * 80 + 79], or 1999. They must lie on the terminal.
  Cell& At(int col, int r) { return cells[(r - 1) * columns + col - 1]; }

  // Copies from the top down, so each row is read before it is overwritten. Rows outside the
  // region stay as they are.
  void ScrollRegionUp() {
    for (int r = top; r < bottom; ++r)
      for (int c = 1; c <= columns; ++c) At(c, r) = At(c, r + 1);
    // The new row holds blanks, not the '?' marker, so untouched cells there would fail the marker
    // check.
    for (int c = 1; c <= columns; ++c) At(c, bottom) = Cell{' ', 0, 0, false, 0};
  }

  // Carries out a wrap left over from the previous glyph before it draws, and counts it, since a
  // frame is expected never to wrap.
  void Glyph(uint32_t cp) {
    if (pendingWrap) {
      ++wraps;
      pendingWrap = false;
      column = 1;
      // Only the bottom row of the region scrolls. Below the region the cursor just moves down,
      // and it stops at the last row.
      if (row == bottom) ScrollRegionUp(); else if (row < rows) ++row;
    }
    if (coloursDefault) errors.push_back("glyph drawn in the terminal's default colours");
    Cell& cell = At(column, row);
    cell.glyph = cp;
    cell.foreground = foreground;
    cell.background = background;
    cell.blink = blink;
    ++cell.writes;
    ++glyphsWritten;
    if (column == columns) pendingWrap = true; else ++column;
  }

  // Indexed colours are kept as kIndexed | index, apart from 0xRRGGBB values. A
  // bright text colour of the 16 (90-97) turns on bold, as on the Linux console,
  // and bold shows the text colours 0-7 as their bright eight.
  static constexpr uint32_t kIndexed = 0x1000000;
  bool bold = false;
  // The last of the 16 text colours set, 0-15 in ANSI order; -1 when none has been set since a
  // reset. It is kept apart from foreground so that the shown colour can be worked out again when
  // bold goes off.
  int ansiForeground = -1;
  // Needs ansiForeground to be set. With bold on, 7 shows as 15, while 9 is bright already and
  // stays 9.
  uint32_t Shown16() const { return kIndexed | (bold && ansiForeground < 8 ? ansiForeground + 8 : ansiForeground); }

  void Sgr(const std::vector<int>& p) {
    // Counts sequences, not parameters: a reset with both colours in one sequence is one change,
    // and so is the reset that closes a frame.
    ++colourChanges;
    for (size_t i = 0; i < p.size(); ++i) {
      if (p[i] == 0) {
        coloursDefault = true;
        blink = false;
        bold = false;
        ansiForeground = -1;
      } else if (p[i] == 22) {
        bold = false;
        // Dropping bold changes what is shown: 37 under bold shows 15, and after 22 it shows 7.
        if (ansiForeground >= 0) foreground = Shown16();
      } else if ((p[i] >= 30 && p[i] <= 37) || (p[i] >= 90 && p[i] <= 97)) {
        // Bold outlasts the colour that turned it on: 97 followed by a plain 37 still shows 15,
        // until a 0 or 22 clears it.
        if (p[i] >= 90) bold = true;
        ansiForeground = p[i] >= 90 ? p[i] - 90 + 8 : p[i] - 30;
        foreground = Shown16();
        coloursDefault = false;
      } else if ((p[i] >= 40 && p[i] <= 47) || (p[i] >= 100 && p[i] <= 107)) {
        background = kIndexed | (p[i] >= 100 ? p[i] - 100 + 8 : p[i] - 40);
        coloursDefault = false;
      } else if ((p[i] == 38 || p[i] == 48) && i + 2 < p.size() && p[i + 1] == 5) {
        (p[i] == 38 ? foreground : background) = kIndexed | p[i + 2];
        coloursDefault = false;
        // Steps over the mode and the index. Otherwise the 5 in 38;5;227 would be read as blink
        // and 227 as an unknown parameter.
        i += 2;
      } else if (p[i] == 5) {
        blink = true;
      } else if (p[i] == 25) {
        blink = false;
      } else if ((p[i] == 38 || p[i] == 48) && i + 4 < p.size() && p[i + 1] == 2) {
        // Packed as PaletteColour returns it, so the two compare directly: 255;255;85 becomes
        // 0xFFFF55.
        const uint32_t rgb = (p[i + 2] << 16) | (p[i + 3] << 8) | p[i + 4];
        (p[i] == 38 ? foreground : background) = rgb;
        coloursDefault = false;
        i += 4;
      } else {
        errors.push_back("unexpected SGR parameter " + std::to_string(p[i]));
      }
    }
  }

  void Control(bool privateMark, char intermediate, const std::vector<int>& p, char final) {
    // A missing parameter and a 0 both give the fallback, so a bare ESC[H goes to 1,1 and a bare
    // ESC[r restores the full height.
    auto param = [&](size_t i, int fallback) { return i < p.size() && p[i] > 0 ? p[i] : fallback; };
    // Every sequence cancels a waiting wrap, so a cursor move after the last column does not count
    // as one.
    pendingWrap = false;
    if (final == 'H' && !privateMark) {
      row = param(0, 1);
      column = param(1, 1);
      if (row > rows || column > columns) errors.push_back("cursor moved off the terminal");
    } else if (final == 'm' && !privateMark) {
      // ESC[m without parameters means the same as ESC[0m.
      Sgr(p.empty() ? std::vector<int>{0} : p);
    } else if (final == 'r' && !privateMark) {
      top = param(0, 1);
      bottom = param(1, rows);
      // Setting the region, or resetting it, sends the cursor home, so a frame has to place the
      // cursor again afterwards.
      row = column = 1;
    } else if (final == 'q' && intermediate == ' ') {
      cursorStyle = param(0, 0);
    } else if ((final == 'h' || final == 'l') && privateMark && p.size() == 1 && p[0] == 25) {
      cursorVisible = final == 'h';
    } else {
      errors.push_back(std::string("unexpected sequence ending in ") + final);
    }
  }

  // Keeps no parser state between calls: each sequence must be complete within its frame, and a
  // cut one is an error. After a broken escape the rest of the frame is dropped.
  void Feed(const uint8_t* bytes, int length) {
    for (int i = 0; i < length;) {
      const uint8_t b = bytes[i];
      if (b == 0x1B) {
        if (i + 1 >= length || bytes[i + 1] != '[') {
          errors.push_back("escape that is not CSI");
          return;
        }
        i += 2;
        bool privateMark = false;
        char intermediate = 0;
        std::vector<int> p;
        // -1 means no digits yet, which tells an empty parameter from a 0: ESC[m yields no
        // parameters, ESC[0m yields one, and ESC[;5H yields 0 and 5.
        int value = -1;
        // Parameter and intermediate bytes lie in 0x20-0x3F; the first byte outside that range is
        // the final one, which names the sequence.
        while (i < length && bytes[i] >= 0x20 && bytes[i] <= 0x3F) {
          const char c = static_cast<char>(bytes[i++]);
          if (c == '?') privateMark = true;
          else if (c == ' ') intermediate = ' ';
          else if (c == ';') { p.push_back(value < 0 ? 0 : value); value = -1; }
          else if (c >= '0' && c <= '9') value = (value < 0 ? 0 : value) * 10 + (c - '0');
        }
        if (value >= 0) p.push_back(value);
        if (i >= length) {
          errors.push_back("sequence cut at the end of the frame");
          return;
        }
        Control(privateMark, intermediate, p, static_cast<char>(bytes[i++]));
      } else if (b == '\n') {
        // A line feed keeps the column. On the bottom row of the region it scrolls the region,
        // which gives a frame a way to move rows without redrawing them.
        pendingWrap = false;
        if (row == bottom) ScrollRegionUp(); else if (row < rows) ++row;
        ++i;
      } else if (b < 0x20) {
        errors.push_back("control byte " + std::to_string(b));
        ++i;
      } else {
        uint32_t cp = b;
        int extra = 0;
        // UTF-8: the lead byte gives the length and the top bits, and each following byte adds
        // six. E2 96 91 goes from 0x2 through 0x96 to 0x2591. The largest lead bytes are tested
        // first because they would pass the lower limits too.
        if (b >= 0xF0) { cp = b & 0x07; extra = 3; }
        else if (b >= 0xE0) { cp = b & 0x0F; extra = 2; }
        else if (b >= 0xC0) { cp = b & 0x1F; extra = 1; }
        ++i;
        for (int k = 0; k < extra && i < length; ++k) cp = (cp << 6) | (bytes[i++] & 0x3F);
        Glyph(cp);
      }
    }
  }

  // Leaves wraps and errors alone, so a fault in an earlier frame still fails a later check.
  void ResetCounts() {
    glyphsWritten = 0;
    colourChanges = 0;
    for (Cell& cell : cells) cell.writes = 0;
  }
};

class TerminalFrameTest : public ::testing::Test {
 protected:
  void SetUp() override { HeadlessReset(); }

  // Builds a frame, feeds it to the model and returns its bytes.
  std::string Frame(ModelTerminal& term) {
    // Cleared first, so the counts a test reads afterwards belong to this frame alone.
    term.ResetCounts();
    BuildFrame(frame, Video);
    term.Feed(frame.bytes, frame.length);
    // A copy, since the next BuildFrame writes over frame.bytes.
    return std::string(reinterpret_cast<const char*>(frame.bytes), frame.length);
  }

  // Every touched cell that fits the model shows as Video holds it; every other
  // cell still shows the marker, unless the test put something else there.
  void ExpectModelShowsVideo(ModelTerminal& term, bool untouchedShowMarker = true) {
    // The message is evaluated only on failure, so front() is never called on an empty list.
    EXPECT_TRUE(term.errors.empty()) << term.errors.front();
    EXPECT_EQ(term.wraps, 0);
    for (int r = 1; r <= std::min(term.rows, kScreenRows); ++r) {
      for (int c = 1; c <= std::min(term.columns, kScreenColumns); ++c) {
        // Steps by the width of the emulated screen, while At steps by the width of the model; the
        // two differ on clipped or larger terminals.
        const int index = (r - 1) * kScreenColumns + c - 1;
        const ModelTerminal::Cell& shown = term.At(c, r);
        if (!Video.touched[index]) {
          if (untouchedShowMarker) {
            EXPECT_EQ(shown.glyph, uint32_t{'?'}) << "untouched cell " << c << "," << r << " was drawn";
          }
          continue;
        }
        const ScreenCell& cell = Video.cells[index];
        EXPECT_EQ(shown.glyph, Cp437ToUnicode(cell.character)) << "cell " << c << "," << r;
        // Attribute bits 0-3 are the text colour, 4-6 the background and 7 blink: 0x8C is colour
        // 12 on 0, blinking. The model must have received 24-bit colours here, because indexed
        // ones carry kIndexed and would never match.
        EXPECT_EQ(shown.foreground, PaletteColour(Video, cell.attribute & 0x0F)) << "cell " << c << "," << r;
        EXPECT_EQ(shown.background, PaletteColour(Video, (cell.attribute >> 4) & 0x07)) << "cell " << c << "," << r;
        EXPECT_EQ(shown.blink, (cell.attribute & 0x80) != 0) << "cell " << c << "," << r;
      }
    }
  }

  // Column and row are 1-based. Writes Video directly, so neither the cursor nor pendingScrolls
  // changes.
  void Put(uint8_t column, uint8_t row, uint8_t character, uint8_t attribute) {
    const int index = (row - 1) * kScreenColumns + column - 1;
    Video.cells[index] = ScreenCell{character, attribute};
    Video.touched[index] = true;
  }

  void FillScreen(uint8_t attribute) {
    for (int i = 0; i < kScreenCells; ++i) {
      // 80 leaves 2 when divided by 26, so each row is shifted by two letters against the one
      // above, and a frame drawn one row off would show.
      Video.cells[i] = ScreenCell{static_cast<uint8_t>('A' + i % 26), attribute};
      Video.touched[i] = true;
    }
  }

  // Holds no usable state until FrameReset has run.
  TerminalFrame frame;
};

// 31 scales to 125.48 and 32 to 129.52, so the table catches truncation, which would give 129 for
// 32, and a plain shift by two, which would give 252 for 63.
TEST(TerminalColours, DacValuesScaleToEightBits) {
  const struct {
    uint8_t value, scaled;
  } cases[] = {{0, 0}, {1, 4}, {21, 85}, {31, 125}, {32, 130}, {42, 170}, {62, 251}, {63, 255}};
  for (const auto& c : cases) EXPECT_EQ(ScaleDacValue(c.value), c.scaled) << "value " << int(c.value);
}

TEST_F(TerminalFrameTest, AttributesShowTheirPaletteColours) {
  const struct {
    uint8_t attribute;
    uint32_t foreground, background;
    bool blink;
  } cases[] = {
      {0x07, 0xAAAAAA, 0x000000, false}, {0x1F, 0xFFFFFF, 0x0000AA, false},
      {0x4E, 0xFFFF55, 0xAA0000, false}, {0x06, 0xAA5500, 0x000000, false},  // brown through entry 20
      {0x8C, 0xFF5555, 0x000000, true},  {0xF0, 0x000000, 0xAAAAAA, true},   // bit 7 blinks, not a bright background
      {0x28, 0x555555, 0x00AA00, false}, {0x3B, 0x55FFFF, 0x00AAAA, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "attribute 0x" << std::hex << int(c.attribute));
    // Each case starts again from a fresh console, frame and model, so nothing is left over from
    // the one before.
    HeadlessReset();
    FrameReset(frame, 80, 25);
    ModelTerminal term(80, 25);
    Put(1, 1, 'x', c.attribute);
    Frame(term);
    ExpectModelShowsVideo(term);
    EXPECT_EQ(term.At(1, 1).foreground, c.foreground);
    EXPECT_EQ(term.At(1, 1).background, c.background);
    EXPECT_EQ(term.At(1, 1).blink, c.blink);
  }
}

TEST_F(TerminalFrameTest, AChangedDacEntryShowsInItsColour) {
  FrameReset(frame, 80, 25);
  ModelTerminal term(80, 25);
  Video.dac[1][0] = 63;  // colour 1 (entry 1) becomes magenta
  Video.dac[1][1] = 0;
  Video.dac[1][2] = 63;
  Put(1, 1, 'x', 0x01);
  Frame(term);
  EXPECT_EQ(term.At(1, 1).foreground, 0xFF00FFu);
}

TEST_F(TerminalFrameTest, DrawsGlyphsAsUnicode) {
  FrameReset(frame, 80, 25);
  ModelTerminal term(80, 25);
  const uint8_t characters[] = {0, 1, 176, 219, 254, 127, 'A'};
  for (int i = 0; i < 7; ++i) Put(static_cast<uint8_t>(i + 1), 3, characters[i], 0x07);
  Frame(term);
  ExpectModelShowsVideo(term);
  EXPECT_EQ(term.At(1, 3).glyph, uint32_t{' '});
  EXPECT_EQ(term.At(3, 3).glyph, 0x2591u);
}

TEST_F(TerminalFrameTest, UntouchedCellsAreNeverDrawn) {
  FrameReset(frame, 80, 25);
  ModelTerminal term(80, 25);
  Put(10, 5, 'a', 0x07);
  // The last cell of the terminal: drawing it must not make the terminal wrap or scroll.
  Put(80, 25, 'b', 0x07);
  Frame(term);
  ExpectModelShowsVideo(term);
  EXPECT_EQ(term.glyphsWritten, 2);
}

TEST_F(TerminalFrameTest, OnlyChangedCellsAreDrawnAgain) {
  FrameReset(frame, 80, 25);
  ModelTerminal term(80, 25);
  FillScreen(0x1E);
  Frame(term);
  EXPECT_EQ(term.glyphsWritten, kScreenCells);

  EXPECT_EQ(Frame(term), "");  // nothing changed: nothing to write

  Put(40, 12, 'z', 0x1E);
  // Index 920 leaves 10, so this is the 'K' that FillScreen put there and only the attribute
  // differs.
  Put(41, 12, 'A' + (11 * 80 + 40) % 26, 0x4F);  // same character, new colour
  Frame(term);
  ExpectModelShowsVideo(term);
  EXPECT_EQ(term.glyphsWritten, 2);
  EXPECT_EQ(term.At(40, 12).writes, 1);
  EXPECT_EQ(term.At(41, 12).writes, 1);
}

TEST_F(TerminalFrameTest, ColoursAreSetOnlyWhenTheyChange) {
  FrameReset(frame, 80, 25);
  ModelTerminal term(80, 25);
  for (uint8_t column = 1; column <= 80; ++column) Put(column, 1, 'a', column <= 40 ? 0x07 : 0x1F);
  Frame(term);
  ExpectModelShowsVideo(term);
  EXPECT_EQ(term.colourChanges, 3);  // two runs, then the reset at the end
}

TEST_F(TerminalFrameTest, EveryFrameEndsWithTheTerminalsOwnColours) {
  FrameReset(frame, 80, 25);
  ModelTerminal term(80, 25);
  Put(1, 1, 'a', 0x8C);
  const std::string bytes = Frame(term);
  ASSERT_GE(bytes.size(), 4u);
  EXPECT_EQ(bytes.substr(bytes.size() - 4), "\x1b[0m");
  EXPECT_TRUE(term.coloursDefault);

  // A frame that only moves the cursor also ends with the reset.
  MoveCursor(5, 5);
  const std::string moveOnly = Frame(term);
  EXPECT_EQ(moveOnly.substr(moveOnly.size() - 4), "\x1b[0m");
}

TEST_F(TerminalFrameTest, ADacChangeRedrawsTheCellsThatUseTheEntry) {
  FrameReset(frame, 80, 25);
  ModelTerminal term(80, 25);
  Put(1, 1, 'a', 0x01);  // blue text
  Put(2, 1, 'b', 0x10);  // blue background
  Put(3, 1, 'c', 0x02);  // green: untouched by the change
  Put(4, 1, 'd', 0x09);  // light blue: another entry
  Frame(term);
  // The cells in Video stay the same; only the colour they resolve to changes, from 0x0000AA to
  // 0x2800AA. The frame has to compare resolved colours, not attributes, to notice.
  Video.dac[1][0] = 10;
  Frame(term);
  ExpectModelShowsVideo(term);
  EXPECT_EQ(term.glyphsWritten, 2);
  EXPECT_EQ(term.At(1, 1).writes, 1);
  EXPECT_EQ(term.At(2, 1).writes, 1);
}

TEST_F(TerminalFrameTest, ScrollsTheTerminalInsteadOfRedrawing) {
  FrameReset(frame, 80, 30);
  ModelTerminal term(80, 30);
  // Every cell is touched so that the whole screen is drawn and compared, the blank ones included.
  for (int i = 0; i < kScreenCells; ++i) Video.touched[i] = true;
  for (uint8_t row = 1; row <= 25; ++row) Put(1, row, static_cast<uint8_t>('a' + row), 0x07);
  Frame(term);
  term.At(1, 28).glyph = 'K';  // below our screen: the scroll must leave it alone

  MoveCursor(1, 25);
  // Each break on the last row scrolls the screen once, which makes the two pending scrolls
  // asserted below.
  WriteLineBreak();
  WriteLineBreak();
  WriteText("new");
  ASSERT_EQ(Video.pendingScrolls, 2);
  Frame(term);
  ExpectModelShowsVideo(term);
  EXPECT_EQ(Video.pendingScrolls, 0);
  EXPECT_LE(term.glyphsWritten, 2 * 80);  // only the two new rows
  EXPECT_EQ(term.At(1, 28).glyph, uint32_t{'K'});
  EXPECT_EQ(term.top, 1);
  EXPECT_EQ(term.bottom, 30);  // the scroll region is reset afterwards
}

TEST_F(TerminalFrameTest, ManyScrollsBecomeAFullRedraw) {
  FrameReset(frame, 80, 25);
  ModelTerminal term(80, 25);
  FillScreen(0x07);
  Frame(term);
  MoveCursor(1, 25);
  // Thirty scrolls on 25 rows leave nothing of the old picture, so moving rows on the terminal
  // would gain nothing.
  for (int i = 0; i < 30; ++i) {
    WriteChar(static_cast<uint8_t>('0' + i % 10));
    WriteLineBreak();
  }
  const std::string bytes = Frame(term);
  ExpectModelShowsVideo(term);
  // Where ESC[r occurs, its r sits two bytes later, so the two positions can be equal only when
  // both searches find nothing. The screen holds just capitals, digits and blanks, so any r would
  // come from a region sequence.
  EXPECT_EQ(bytes.find("r"), bytes.find("\x1b[r"));  // no scroll region was set
}

TEST_F(TerminalFrameTest, ScrollingKeepsUntouchedCellsMovingWithTheTerminal) {
  FrameReset(frame, 80, 25);
  ModelTerminal term(80, 25);
  // Row 1 gets 'B' and row 2 'C'; after one scroll row 1 must show the 'C', though Video never
  // held it.
  for (int r = 1; r <= 25; ++r) term.At(5, r).glyph = 'A' + r;  // what the shell had shown
  MoveCursor(1, 25);
  WriteText("x");
  WriteLineBreak();
  Frame(term);
  ExpectModelShowsVideo(term, false);
  EXPECT_EQ(term.At(5, 1).glyph, uint32_t{'A' + 2});
  EXPECT_EQ(term.At(1, 24).glyph, uint32_t{'x'});
}

TEST_F(TerminalFrameTest, ForgettingTheTerminalRedrawsEveryTouchedCell) {
  FrameReset(frame, 80, 25);
  ModelTerminal term(80, 25);
  Put(3, 3, 'a', 0x07);
  Put(4, 3, 'b', 0x07);
  Frame(term);
  // A new model knows nothing of the first frame, so its cursor values show that forgetting makes
  // the frame send the cursor again as well as the cells.
  ModelTerminal fresh(80, 25);
  FrameForget(frame);
  Frame(fresh);
  ExpectModelShowsVideo(fresh);
  EXPECT_EQ(fresh.glyphsWritten, 2);
  EXPECT_EQ(fresh.cursorVisible, 1);
  EXPECT_EQ(fresh.cursorStyle, 4);
}

TEST_F(TerminalFrameTest, ASmallTerminalIsDrawnClippedWithoutWrapping) {
  FrameReset(frame, 60, 20);
  ModelTerminal term(60, 20);
  FillScreen(0x07);
  // Outside the 60x20 terminal, so the frame has to hold the cursor at 60,20; a move past the edge
  // would be logged as an error.
  MoveCursor(75, 24);
  Frame(term);
  ExpectModelShowsVideo(term);
  EXPECT_EQ(term.glyphsWritten, 60 * 20);
  EXPECT_EQ(term.column, 60);
  EXPECT_EQ(term.row, 20);
}

TEST_F(TerminalFrameTest, AResizeRedrawsAtTheNewSize) {
  FrameReset(frame, 60, 20);
  ModelTerminal small(60, 20);
  FillScreen(0x07);
  Frame(small);
  ModelTerminal large(100, 40);
  FrameSetSize(frame, 100, 40);
  Frame(large);
  ExpectModelShowsVideo(large);
  EXPECT_EQ(large.glyphsWritten, kScreenCells);
}

TEST_F(TerminalFrameTest, TheWorstFrameFitsTheBuffer) {
  // Every other cell changes, alternating between two colours with three-digit
  // components and three-byte glyphs: each one needs a move, colours and a glyph.
  FrameReset(frame, 80, 25);
  ModelTerminal term(80, 25);
  FillScreen(0x07);
  Frame(term);
  // i is even, so i % 4 is 0 or 2 and the cells alternate between 0xF7 and 0xFF: text 0xAAAAAA or
  // 0xFFFFFF on 0xAAAAAA, blinking. The unchanged cell between two changed ones is what calls for
  // a cursor move each time.
  for (int i = 0; i < kScreenCells; i += 2) Video.cells[i] = ScreenCell{219, static_cast<uint8_t>(i % 4 ? 0xFF : 0xF7)};
  Video.cursorColumn = 80;
  Video.cursorRow = 25;
  Frame(term);
  ExpectModelShowsVideo(term);
  EXPECT_EQ(term.glyphsWritten, kScreenCells / 2);
  EXPECT_LE(frame.length, kFrameCapacity);
}

TEST(TerminalColours, NearestEntryOfThe256ColourPalette) {
  // Cube entries are 16 + 36r + 6g + b over the levels 0, 95, 135, 175, 215 and 255: 0x5F87AF has
  // levels 1, 2, 3 and so 67. Greys are 8 + 10n from 232. For 0x300000 the squared distance is
  // 1548 to grey 233, 2209 to the darkest cube red and 2304 to black.
  const struct {
    uint32_t rgb;
    int index;
  } cases[] = {
      {0x000000, 16},  {0xFFFFFF, 231}, {0x5F87AF, 67},   // exact cube entries
      {0x080808, 232}, {0xEEEEEE, 255},                   // exact greys
      {0xAA0000, 124}, {0xFF5555, 203}, {0x00AA00, 34},   // the text colours: the cube
      {0x555555, 240}, {0xAAAAAA, 248},                   // and the greys between its levels
      {0x2FFF00, 46},  {0x30FF00, 82},                    // 47 is nearer 0 than 95, 48 nearer 95
      {0x300000, 233},                                    // a dark red is nearer a grey than black
      {0x7F7F7F, 244},
  };
  for (const auto& c : cases) EXPECT_EQ(Nearest256(c.rgb), c.index) << std::hex << c.rgb;
}

TEST_F(TerminalFrameTest, TheTextColoursAreTheirOwnAnsiColours) {
  // VGA order (blue is 1, red 4) against ANSI order (red is 1, blue 4).
  const int ansi[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};
  for (int colour = 0; colour < 16; ++colour)
    EXPECT_EQ(Nearest16(PaletteColour(Video, static_cast<uint8_t>(colour))), ansi[colour]) << "colour " << colour;
  EXPECT_EQ(Nearest16(0x200000), 0);
  EXPECT_EQ(Nearest16(0x900000), 1);
  // 0x7A is 122: 37 away from dark grey at 85, 48 away from light grey at 170.
  EXPECT_EQ(Nearest16(0x7A7A7A), 8);
}

TEST_F(TerminalFrameTest, FramesNameColoursAsTheTerminalCan) {
  constexpr uint32_t kIndexed = ModelTerminal::kIndexed;
  const struct {
    TerminalColours colours;
    uint8_t attribute;
    uint32_t foreground, background;
    const char* sgr;
  } cases[] = {
      {kColours24Bit, 0x4E, 0xFFFF55, 0xAA0000, "\x1b[0;38;2;255;255;85;48;2;170;0;0m"},
      {kColours256, 0x4E, kIndexed | 227, kIndexed | 124, "\x1b[0;38;5;227;48;5;124m"},
      {kColours256, 0x8C, kIndexed | 203, kIndexed | 16, "\x1b[0;38;5;203;48;5;16;5m"},
      {kColours16, 0x4E, kIndexed | 11, kIndexed | 1, "\x1b[0;93;41m"},
      {kColours16, 0x17, kIndexed | 7, kIndexed | 4, "\x1b[0;37;44m"},
      {kColours16, 0x86, kIndexed | 3, kIndexed | 0, "\x1b[0;33;40;5m"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << int(c.colours) << ", attribute 0x" << std::hex << int(c.attribute));
    HeadlessReset();
    FrameReset(frame, 80, 25);
    // Has to follow FrameReset, which goes back to 24-bit colours.
    FrameSetColours(frame, c.colours);
    ModelTerminal term(80, 25);
    Put(1, 1, 'x', c.attribute);
    const std::string bytes = Frame(term);
    EXPECT_TRUE(term.errors.empty()) << term.errors.front();
    EXPECT_EQ(term.At(1, 1).foreground, c.foreground);
    EXPECT_EQ(term.At(1, 1).background, c.background);
    EXPECT_NE(bytes.find(c.sgr), std::string::npos) << bytes;
  }
}

TEST_F(TerminalFrameTest, ADarkTextColourAfterABrightOneIsNotShownBright) {
  FrameReset(frame, 80, 25);
  FrameSetColours(frame, kColours16);
  ModelTerminal term(80, 25);
  Put(1, 1, 'a', 0x0F);  // white, which the console shows as bold grey
  Put(2, 1, 'b', 0x07);  // grey
  Put(3, 1, 'c', 0x0C);  // light red
  Put(4, 1, 'd', 0x04);  // red
  Frame(term);
  EXPECT_TRUE(term.errors.empty()) << term.errors.front();
  // ANSI order: attribute 0x0C is light red, 9 here, and 0x04 is red, 1. Without a reset between
  // them, the bold from a bright colour would turn the 7 into 15 and the 1 into 9.
  const uint32_t expected[4] = {15, 7, 9, 1};
  for (int column = 1; column <= 4; ++column)
    EXPECT_EQ(term.At(column, 1).foreground, ModelTerminal::kIndexed | expected[column - 1]) << "column " << column;
}

TEST_F(TerminalFrameTest, AFadeWithFewerColoursRedrawsOnlyWhenTheNearestEntryChanges) {
  for (TerminalColours colours : {kColours256, kColours16}) {
    SCOPED_TRACE(testing::Message() << "mode " << int(colours));
    HeadlessReset();
    FrameReset(frame, 80, 25);
    FrameSetColours(frame, colours);
    ModelTerminal term(80, 25);
    Put(1, 1, 'x', 0x04);  // red, DAC entry 4
    Frame(term);
    uint32_t shown = term.At(1, 1).foreground;
    int steps = 0;
    // Entry 4 starts at 42 (0xAA), so the fade begins one step below. Most steps leave the nearest
    // entry as it is, and then the frame must be empty.
    for (int value = 41; value >= 0; --value) {
      Video.dac[4][0] = static_cast<uint8_t>(value);
      const std::string bytes = Frame(term);
      const uint32_t now = term.At(1, 1).foreground;
      if (now == shown) {
        EXPECT_EQ(bytes, "") << "value " << value;
      } else {
        EXPECT_EQ(term.At(1, 1).writes, 1) << "value " << value;
        ++steps;
      }
      shown = now;
    }
    // Black is entry 16 of the cube with 256 colours and ANSI colour 0 with 16.
    EXPECT_EQ(shown, ModelTerminal::kIndexed | (colours == kColours256 ? 16 : 0));  // black at the end
    EXPECT_GE(steps, 1);
  }
}

TEST_F(TerminalFrameTest, CursorShapesMapToTerminalCursors) {
  const struct {
    uint8_t start, end;
    int style;  // -1: hidden
  } cases[] = {
      {0, 7, 2},      // block
      {6, 7, 4},      // underline
      {4, 7, 2},      // half block: closest to a block
      {7, 7, 4},      // thin underline
      {0x20, 0, -1},  // bit 5: no cursor
      {0x26, 7, -1},
      {7, 6, -1},     // start below end: the VGA shows none
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "lines " << int(c.start) << "-" << int(c.end));
    HeadlessReset();
    FrameReset(frame, 80, 25);
    ModelTerminal term(80, 25);
    SetCursorType(c.start, c.end);
    Frame(term);
    EXPECT_TRUE(term.errors.empty());
    EXPECT_EQ(term.cursorVisible, c.style >= 0 ? 1 : 0);
    // While the cursor is hidden no particular style is required.
    if (c.style >= 0) {
      EXPECT_EQ(term.cursorStyle, c.style);
    }
  }
}

TEST_F(TerminalFrameTest, CursorChangesAreSentOnce) {
  FrameReset(frame, 80, 25);
  ModelTerminal term(80, 25);
  SetCursorType(0x20, 0);
  // The position is unknown at first, so the move is sent; the style is left out because the
  // cursor is hidden.
  EXPECT_EQ(Frame(term), "\x1b[1;1H\x1b[?25l\x1b[0m");
  EXPECT_EQ(Frame(term), "");
  SetCursorType(6, 7);
  // The style is sent only now that the cursor shows, and ahead of the sequence that shows it.
  EXPECT_EQ(Frame(term), "\x1b[4 q\x1b[?25h\x1b[0m");
  SetCursorType(0, 7);
  EXPECT_EQ(Frame(term), "\x1b[2 q\x1b[0m");
  SetCursorType(0x20, 0);
  SetCursorType(0, 7);  // hidden and back before a frame: nothing to send
  EXPECT_EQ(Frame(term), "");
  MoveCursor(37, 8);
  // MoveCursor takes column then row, while the sequence names the row first.
  EXPECT_EQ(Frame(term), "\x1b[8;37H\x1b[0m");
}

}  // namespace
