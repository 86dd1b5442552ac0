/*
 * Edits a text in place in a one-line screen field until a terminator key arrives. EditLine paints
 * the field, then loops: it sets the cursor from a 1-based index, waits for a key, changes the
 * text and redraws from the changed cell on. The index and the insert mode last for one call.
 */
#include "screen/line_editor.h"

#include "platform/keys.h"
#include "platform/screen.h"
#include "platform/text_helpers.h"
#include "screen/screen_helpers.h"

bool HideCursorOnExit = false;

namespace {

constexpr uint8_t kPlainDisplay = 1;

// The field's geometry and colours for one call.
struct Field {
  uint8_t column;
  uint8_t row;
  uint8_t width;
  uint8_t fillColour;
  uint8_t textColour;
  uint8_t fillCharacter;
  uint8_t displayMode;
};

// The index can point far past the screen's edge when the text outgrew the field;
// such a column must stay off-screen rather than wrap round in eight bits.
void MoveToFieldCell(const Field& field, int index) {
  const int column = field.column + index - 1;
  MoveCursor(static_cast<uint8_t>(column > 255 ? 255 : column), field.row);
}

void WriteShown(const Field& field, const Text& text) {
  if (field.displayMode == kPlainDisplay) {
    WriteText(text);
  } else {
    WriteMasked(text);
  }
}

void DrawTail(const Field& field, const Text& text, int index) {
  MoveToFieldCell(field, index);
  if (index > text.length) return;
  Text tail;
  Assign(tail, &text.chars[index - 1], text.length - index + 1);
  WriteShown(field, tail);
}

// Paints a single fill cell, which is enough because an edit shortens the text by one character at
// most. The text colour is set again afterwards, so the typing code can rely on it.
void ClearAfterText(const Field& field, const Text& text) {
  MoveToFieldCell(field, text.length + 1);
  SetForeground(field.fillColour);
  WriteChar(field.fillCharacter);
  SetForeground(field.textColour);
}

uint8_t WaitForKey() {
  while (!KeyWaiting()) {
  }
  return GetKey();
}

}  // namespace

void InitLineEditor() { HideCursorOnExit = false; }

void WriteMasked(const Text& text) {
  Text empty;
  empty.length = 0;
  // Padding an empty text to the same length hides the characters but still shows how many there
  // are.
  WriteText(PadText(empty, kLampCharacter, text.length));
}

uint8_t EditLine(uint8_t column, uint8_t row, uint8_t width, uint8_t fillColour, uint8_t textColour,
                 uint8_t background, uint8_t fillCharacter, TerminatorSet terminators,
                 uint8_t displayMode, Text& text) {
  const Field field{column, row, width, fillColour, textColour, fillCharacter, displayMode};

  SetCursorShape(Underline);
  bool insertMode = true;
  int index = text.length + 1;

  SetBackground(background);
  SetForeground(fillColour);
  MoveCursor(column, row);
  for (int i = 0; i < width; ++i) WriteChar(fillCharacter);

  SetForeground(textColour);
  MoveCursor(column, row);
  WriteShown(field, text);

  uint8_t result = 0;
  for (;;) {
    MoveToFieldCell(field, index);
    const uint8_t c = WaitForKey();

    if (c == kExtendedKey) {
      const uint8_t e = GetKey();
      // The terminators come first, so an extended key in the set ends editing instead of moving
      // or deleting.
      if (terminators.Has(e)) {
        result = e;
        break;
      }
      switch (e) {
        case kHome:
          index = 1;
          break;
        case kLeft:
          if (--index < 1) index = 1;
          break;
        case kRight:
          if (++index > text.length + 1) index = text.length + 1;
          break;
        case kEnd:
          index = text.length + 1;
          break;
        case kInsert:
          insertMode = !insertMode;
          SetCursorShape(insertMode ? Underline : Block);
          break;
        case kDelete:
          DeleteChars(text, index, 1);
          DrawTail(field, text, index);
          // At index width + 1 a full text is left as it was, and the cell behind it lies outside
          // the field.
          if (index != width + 1) ClearAfterText(field, text);
          break;
        default:
          break;
      }
    } else if (c == kBackspace) {
      // Backspace is handled before the terminators are looked at, so it erases even when it is in
      // the set.
      if (index > 1) {
        --index;
        DeleteChars(text, index, 1);
        DrawTail(field, text, index);
        ClearAfterText(field, text);
      }
    } else if (c < 32) {
      // Codes from 32 up never reach this test and are typed, even when they are in the set.
      if (terminators.Has(c)) {
        result = c;
        break;
      }
    } else if (insertMode) {
      if (text.length < width) {
        InsertChar(text, c, index);
        DrawTail(field, text, index);
        if (text.length + 1 < width) ClearAfterText(field, text);
        ++index;
      }
    } else if (index <= width) {
      // Behind the last character the delete does nothing and the insert appends, so overwriting
      // can lengthen the text up to the width.
      DeleteChars(text, index, 1);
      InsertChar(text, c, index);
      DrawTail(field, text, index);
      ++index;
    }
  }

  if (HideCursorOnExit) SetCursorShape(Hidden);
  return result;
}
