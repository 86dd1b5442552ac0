#include "screen/screen_helpers.h"

#include "platform/screen.h"

namespace {

struct ScanLines {
  uint8_t first;
  uint8_t last;
};

// Indexed by CursorShape. Bit 5 of the first line switches the cursor off.
constexpr ScanLines kCursorScanLines[4] = {
    {0x00, 0x07},  // Block
    {0x06, 0x07},  // Underline
    {0x20, 0x00},  // Hidden
    {0x04, 0x07},  // HalfBlock
};

}  // namespace

void SetCursorShape(CursorShape shape) {
  const ScanLines& lines = kCursorScanLines[shape & 3];
  SetCursorType(lines.first, lines.last);
}

void ShowLamp(uint8_t column, uint8_t row, uint8_t textColour, uint8_t background) {
  MoveCursor(column, row);
  SetForeground(textColour);
  SetBackground(background);
  WriteChar(kLampCharacter);
}

void PlaceCursor(uint8_t column, uint8_t row) { MoveCursor(column, row); }

void SetColors(uint8_t textColour, uint8_t background) {
  SetForeground(textColour);
  SetBackground(background);
}

void WriteHighlighted(const Text& text, uint8_t colour) {
  const uint8_t highlight = static_cast<uint8_t>(colour + 8);
  SetForeground(colour);
  bool wordStart = true;
  for (int i = 1; i <= text.length; ++i) {
    const uint8_t c = text.At(i);
    if (wordStart) {
      SetForeground(highlight);
      wordStart = false;
    }
    // A space starts the next word, yet is drawn in whatever colour is in effect
    // now; a space that itself starts a word keeps the highlight afterwards.
    if (c == ' ') wordStart = true;
    WriteChar(c);
    if (!wordStart) SetForeground(colour);
  }
}

void SaveCursorPos(uint8_t& column, uint8_t& row) {
  column = CursorColumn();
  row = CursorRow();
}
