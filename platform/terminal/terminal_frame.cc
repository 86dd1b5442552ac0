#include "platform/terminal/terminal_frame.h"

#include "platform/cp437.h"

namespace {

bool overflowed = false;

void PutBytes(TerminalFrame& f, const uint8_t* bytes, int count) {
  if (f.length + count > kFrameCapacity) {
    overflowed = true;
    return;
  }
  for (int i = 0; i < count; ++i) f.bytes[f.length++] = bytes[i];
}

void Put(TerminalFrame& f, const char* text) {
  int count = 0;
  while (text[count] != 0) ++count;
  PutBytes(f, reinterpret_cast<const uint8_t*>(text), count);
}

void PutNumber(TerminalFrame& f, int value) {
  uint8_t digits[12];
  int count = 0;
  do {
    digits[sizeof digits - 1 - count++] = static_cast<uint8_t>('0' + value % 10);
    value /= 10;
  } while (value > 0 && count < 11);
  PutBytes(f, digits + sizeof digits - count, count);
}

void PutCursorMove(TerminalFrame& f, int column, int row) {
  Put(f, "\x1b[");
  PutNumber(f, row);
  Put(f, ";");
  PutNumber(f, column);
  Put(f, "H");
}

void PutRgb(TerminalFrame& f, uint32_t rgb) {
  PutNumber(f, (rgb >> 16) & 0xFF);
  Put(f, ";");
  PutNumber(f, (rgb >> 8) & 0xFF);
  Put(f, ";");
  PutNumber(f, rgb & 0xFF);
}

// One colour, as text (38) or background (48), in the frame's way of naming it.
// brightBefore: the text colour that this one replaces was one of the bright eight.
void PutColour(TerminalFrame& f, int layer, uint32_t colour, bool brightBefore) {
  switch (f.colours) {
    case kColours24Bit:
      PutNumber(f, layer);
      Put(f, ";2;");
      PutRgb(f, colour);
      return;
    case kColours256:
      PutNumber(f, layer);
      Put(f, ";5;");
      PutNumber(f, static_cast<int>(colour));
      return;
    case kColours16:
      break;
  }
  const int base = layer == 38 ? 30 : 40;
  if (colour >= 8) {
    PutNumber(f, base + 60 + static_cast<int>(colour) - 8);
    return;
  }
  // The Linux console shows a bright text colour by turning on bold, which a dark
  // colour alone would leave on.
  if (layer == 38 && brightBefore) Put(f, "22;");
  PutNumber(f, base + static_cast<int>(colour));
}

// The first colours of a frame start from SGR 0, so that nothing another program
// left on (bold, underline) stays; after that only what differs is sent, which
// keeps a fade's frames small enough for a terminal to show at full rate.
void PutColours(TerminalFrame& f, const ShadowCell& cell, const ShadowCell* previous) {
  Put(f, "\x1b[");
  bool first = true;
  auto separate = [&] {
    if (!first) Put(f, ";");
    first = false;
  };
  if (previous == nullptr) {
    Put(f, "0");
    first = false;
  }
  if (previous == nullptr || previous->foreground != cell.foreground) {
    separate();
    PutColour(f, 38, cell.foreground, previous != nullptr && previous->foreground >= 8);
  }
  if (previous == nullptr || previous->background != cell.background) {
    separate();
    PutColour(f, 48, cell.background, false);
  }
  if (previous == nullptr ? cell.blink : previous->blink != cell.blink) {
    separate();
    Put(f, cell.blink ? "5" : "25");
  }
  Put(f, "m");
}

uint32_t SquaredDistance(uint32_t a, uint32_t b) {
  uint32_t sum = 0;
  for (int shift = 0; shift <= 16; shift += 8) {
    const int d = static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
    sum += static_cast<uint32_t>(d * d);
  }
  return sum;
}

uint32_t Grey(int level) { return static_cast<uint32_t>(level) * 0x010101u; }

// The colour a frame names for rgb in the frame's mode.
uint32_t TerminalColour(TerminalColours colours, uint32_t rgb) {
  switch (colours) {
    case kColours256:
      return Nearest256(rgb);
    case kColours16:
      return Nearest16(rgb);
    case kColours24Bit:
      break;
  }
  return rgb;
}

bool SameLook(const ShadowCell& a, const ShadowCell& b) {
  return a.foreground == b.foreground && a.background == b.background && a.blink == b.blink;
}

int Smaller(int a, int b) { return a < b ? a : b; }

int Clamp(int value, int low, int high) { return value < low ? low : (value > high ? high : value); }

// The terminal's rows 1..rows move up by count, as the emulated screen did; the
// scroll region keeps any rows below ours where they are.
void ScrollTerminal(TerminalFrame& f, int rows, int count) {
  Put(f, "\x1b[1;");
  PutNumber(f, rows);
  Put(f, "r");
  PutCursorMove(f, 1, rows);
  for (int i = 0; i < count; ++i) Put(f, "\n");
  Put(f, "\x1b[r");
  for (int row = 0; row < kScreenRows; ++row) {
    for (int column = 0; column < kScreenColumns; ++column) {
      ShadowCell& cell = f.shown[row * kScreenColumns + column];
      if (row + count < rows) {
        cell = f.shown[(row + count) * kScreenColumns + column];
      } else {
        cell.known = false;
      }
    }
  }
}

}  // namespace

uint8_t Nearest256(uint32_t rgb) {
  static const int kCubeLevels[6] = {0, 95, 135, 175, 215, 255};
  // The cube's nearest entry is the nearest level in each component on its own.
  int index = 16;
  uint32_t cube = 0;
  for (int shift = 16, weight = 36; shift >= 0; shift -= 8, weight /= 6) {
    const int value = static_cast<int>((rgb >> shift) & 0xFF);
    int best = 0;
    for (int level = 1; level < 6; ++level) {
      const int d = value - kCubeLevels[level];
      const int bestD = value - kCubeLevels[best];
      if (d * d < bestD * bestD) best = level;
    }
    index += best * weight;
    cube |= static_cast<uint32_t>(kCubeLevels[best]) << shift;
  }
  uint32_t bestDistance = SquaredDistance(rgb, cube);
  for (int step = 0; step < 24; ++step) {
    const uint32_t d = SquaredDistance(rgb, Grey(8 + 10 * step));
    if (d < bestDistance) {
      bestDistance = d;
      index = 232 + step;
    }
  }
  return static_cast<uint8_t>(index);
}

uint8_t Nearest16(uint32_t rgb) {
  static const uint32_t kAnsiColours[16] = {0x000000, 0xAA0000, 0x00AA00, 0xAA5500, 0x0000AA, 0xAA00AA,
                                            0x00AAAA, 0xAAAAAA, 0x555555, 0xFF5555, 0x55FF55, 0xFFFF55,
                                            0x5555FF, 0xFF55FF, 0x55FFFF, 0xFFFFFF};
  int best = 0;
  for (int i = 1; i < 16; ++i)
    if (SquaredDistance(rgb, kAnsiColours[i]) < SquaredDistance(rgb, kAnsiColours[best])) best = i;
  return static_cast<uint8_t>(best);
}

uint8_t ScaleDacValue(uint8_t value) { return static_cast<uint8_t>(((value & 0x3F) * 255 + 31) / 63); }

uint32_t PaletteColour(const VideoState& video, uint8_t colour) {
  const uint8_t* rgb = video.dac[video.attributePalette[colour & 0x0F]];
  return (uint32_t{ScaleDacValue(rgb[0])} << 16) | (uint32_t{ScaleDacValue(rgb[1])} << 8) | ScaleDacValue(rgb[2]);
}

// Terminals offer a block, an underline and a bar; the cursors of the text screen
// are a block, an underline or a half block, and a half block looks most like a block.
int CursorStyleFor(uint8_t startLine, uint8_t /*endLine*/) { return (startLine & 0x1F) <= 4 ? 2 : 4; }

// As on the VGA: bit 5 of the start line switches the cursor off, and so does a
// start below the end.
bool CursorVisibleFor(uint8_t startLine, uint8_t endLine) {
  return (startLine & 0x20) == 0 && (startLine & 0x1F) <= (endLine & 0x1F);
}

void FrameReset(TerminalFrame& frame, int terminalColumns, int terminalRows) {
  frame.terminalColumns = terminalColumns;
  frame.terminalRows = terminalRows;
  frame.colours = kColours24Bit;
  frame.length = 0;
  FrameForget(frame);
}

void FrameSetColours(TerminalFrame& frame, TerminalColours colours) {
  frame.colours = colours;
  FrameForget(frame);  // the shadow names its colours the old way
}

void FrameForget(TerminalFrame& frame) {
  for (ShadowCell& cell : frame.shown) cell.known = false;
  frame.cursorStyle = -1;
  frame.cursorVisible = -1;
  frame.cursorColumn = -1;
  frame.cursorRow = -1;
}

void FrameSetSize(TerminalFrame& frame, int terminalColumns, int terminalRows) {
  frame.terminalColumns = terminalColumns;
  frame.terminalRows = terminalRows;
  FrameForget(frame);
}

void BuildFrame(TerminalFrame& frame, VideoState& video) {
  frame.length = 0;
  overflowed = false;
  const int columns = Smaller(kScreenColumns, frame.terminalColumns);
  const int rows = Smaller(kScreenRows, frame.terminalRows);
  if (columns < 1 || rows < 1) {
    video.pendingScrolls = 0;
    FrameForget(frame);
    return;
  }

  int atColumn = frame.cursorColumn;
  int atRow = frame.cursorRow;
  const int scrolls = video.pendingScrolls;
  video.pendingScrolls = 0;
  if (scrolls >= rows) {
    FrameForget(frame);  // every visible row is new: drawing them costs no more than scrolling
  } else if (scrolls > 0) {
    ScrollTerminal(frame, rows, scrolls);
    atColumn = atRow = -1;  // the region change homes the cursor
  }

  uint32_t colours[16];
  for (int colour = 0; colour < 16; ++colour)
    colours[colour] = TerminalColour(frame.colours, PaletteColour(video, static_cast<uint8_t>(colour)));

  bool coloursSet = false;
  ShadowCell lastColours{};
  for (int row = 1; row <= rows; ++row) {
    for (int column = 1; column <= columns; ++column) {
      const int index = (row - 1) * kScreenColumns + column - 1;
      if (!video.touched[index]) continue;  // still what the terminal showed before we started
      const ScreenCell& source = video.cells[index];
      ShadowCell wanted;
      wanted.known = true;
      wanted.glyph = Cp437ToUnicode(source.character);
      wanted.foreground = colours[source.attribute & 0x0F];
      wanted.background = colours[(source.attribute >> 4) & 0x07];
      wanted.blink = (source.attribute & 0x80) != 0;
      ShadowCell& shown = frame.shown[index];
      if (shown.known && shown.glyph == wanted.glyph && SameLook(shown, wanted)) continue;

      if (atColumn != column || atRow != row) PutCursorMove(frame, column, row);
      if (!coloursSet || !SameLook(lastColours, wanted)) {
        PutColours(frame, wanted, coloursSet ? &lastColours : nullptr);
        lastColours = wanted;
        coloursSet = true;
      }
      uint8_t utf8[4];
      PutBytes(frame, utf8, EncodeUtf8(wanted.glyph, utf8));
      shown = wanted;
      // Past the last column the terminal waits to wrap; where it stands is its own affair.
      atRow = row;
      atColumn = column < frame.terminalColumns ? column + 1 : -1;
    }
  }

  const int cursorColumn = Clamp(video.cursorColumn, 1, columns);
  const int cursorRow = Clamp(video.cursorRow, 1, rows);
  if (atColumn != cursorColumn || atRow != cursorRow) PutCursorMove(frame, cursorColumn, cursorRow);
  frame.cursorColumn = cursorColumn;
  frame.cursorRow = cursorRow;
  if (CursorVisibleFor(video.cursorStartLine, video.cursorEndLine)) {
    const int style = CursorStyleFor(video.cursorStartLine, video.cursorEndLine);
    if (style != frame.cursorStyle) {
      Put(frame, "\x1b[");
      PutNumber(frame, style);
      Put(frame, " q");
      frame.cursorStyle = style;
    }
    if (frame.cursorVisible != 1) Put(frame, "\x1b[?25h");
    frame.cursorVisible = 1;
  } else {
    if (frame.cursorVisible != 0) Put(frame, "\x1b[?25l");
    frame.cursorVisible = 0;
  }

  // Other programs and the shell print in the terminal's own colours.
  if (frame.length > 0) Put(frame, "\x1b[0m");
  if (overflowed) FrameForget(frame);  // cannot happen at the sizes above; if it did, start afresh
}
