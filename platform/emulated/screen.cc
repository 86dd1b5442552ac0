/*
 * Keeps a text screen, its cursor and its VGA palette in Video and carries out the screen,
 * keyboard and port calls on that copy. Calls that alter cells, cursor or palette change Video
 * first and then call ConsoleAfterChange, which leaves the drawing to the console back-end.
 * Setting a colour notifies nobody, since it affects only later writes. InitScreen has to come
 * first, because it fills the palettes and starts the console. Text output, clearing and key calls
 * also poll for Ctrl-Break, which flushes open files and ends the program.
 */
#include "platform/screen.h"

#include <unistd.h>

#include "platform/emulated/console.h"
#include "platform/files.h"

VideoState Video;

namespace {

// The text-mode BIOS loads the 64 colours of the EGA into the first DAC entries:
// bits 0-2 add two thirds of blue, green, red; bits 3-5 add one third.
void LoadPowerOnDac() {
  for (int entry = 0; entry < 256; ++entry) {
    for (int component = 0; component < 3; ++component) {
      uint8_t value = 0;
      if (entry < 64) {
        // Entry 20 is binary 010100: bit 2 gives red 42 and bit 4 gives green 21, so the colour is
        // 42, 21, 0, a brown. Entries from 64 on stay black.
        const int strong = 2 - component;  // red is bit 2, green bit 1, blue bit 0
        if (entry & (1 << strong)) value += 42;
        if (entry & (8 << strong)) value += 21;
      }
      Video.dac[entry][component] = value;
    }
  }
}

void LoadDefaultAttributePalette() {
  for (int colour = 0; colour < 16; ++colour) {
    uint8_t entry = static_cast<uint8_t>(colour);
    if (colour == 6) entry = 20;  // brown, not dark yellow
    // Bright colours 8 to 15 use entries 56 to 63, where all three one-third bits are set.
    if (colour >= 8) entry = static_cast<uint8_t>(56 + colour - 8);
    Video.attributePalette[colour] = entry;
  }
}

// _exit runs no destructors or exit handlers, so waiting file data and undrawn changes must go out
// explicitly. The last frame is drawn before the mark, and the console is restored last.
[[noreturn]] void EndByBreak() {
  FlushOpenFiles();
  ConsoleFlush();
  ConsoleWriteBreakMark();
  ConsoleRestore();
  _exit(255);
}

void CheckBreak() {
  if (ConsoleBreakRequested()) EndByBreak();
}

void ScrollUp() {
  for (int i = 0; i < kScreenCells - kScreenColumns; ++i) {
    Video.cells[i] = Video.cells[i + kScreenColumns];
    // The flag moves with its cell, so it still describes the same content one row higher.
    Video.touched[i] = Video.touched[i + kScreenColumns];
  }
  for (int i = kScreenCells - kScreenColumns; i < kScreenCells; ++i) {
    Video.cells[i] = ScreenCell{' ', Video.attribute};
    Video.touched[i] = true;
  }
  ++Video.pendingScrolls;
}

// Moves the cursor in Video only; the callers notify the console once their whole change is made.
void NextRow() {
  Video.cursorColumn = 1;
  if (Video.cursorRow == kScreenRows) {
    ScrollUp();
  } else {
    ++Video.cursorRow;
  }
}

}  // namespace

void ResetVideo() {
  for (int i = 0; i < kScreenCells; ++i) {
    Video.cells[i] = ScreenCell{' ', 0x07};
    Video.touched[i] = false;
  }
  Video.attribute = 0x07;
  Video.cursorColumn = 1;
  Video.cursorRow = 1;
  Video.cursorStartLine = 6;
  Video.cursorEndLine = 7;
  LoadPowerOnDac();
  LoadDefaultAttributePalette();
  Video.dacReadIndex = 0;
  Video.dacWriteIndex = 0;
  Video.dacReadComponent = 0;
  Video.dacWriteComponent = 0;
  Video.pendingScrolls = 0;
}

void InitScreen() {
  ResetVideo();
  // Must follow ResetVideo, which would otherwise overwrite the cursor that the console sets here.
  ConsoleStart();
  const ScreenCell& under = Video.cells[(Video.cursorRow - 1) * kScreenColumns + Video.cursorColumn - 1];
  // Output continues in the colours under the cursor, with the blink bit dropped.
  Video.attribute = under.attribute & 0x7F;
}

void ClearScreen() {
  CheckBreak();
  for (int i = 0; i < kScreenCells; ++i) {
    Video.cells[i] = ScreenCell{' ', Video.attribute};
    Video.touched[i] = true;
  }
  Video.cursorColumn = 1;
  Video.cursorRow = 1;
  ConsoleAfterChange();
}

void MoveCursor(uint8_t column, uint8_t row) {
  if (column < 1 || column > kScreenColumns || row < 1 || row > kScreenRows) return;
  Video.cursorColumn = column;
  Video.cursorRow = row;
  ConsoleAfterChange();
}

uint8_t CursorColumn() { return Video.cursorColumn; }
uint8_t CursorRow() { return Video.cursorRow; }

void SetForeground(uint8_t colour) {
  // The mask keeps the background and drops an earlier blink, which only colours above 15 set
  // again.
  uint8_t attribute = static_cast<uint8_t>((Video.attribute & 0x70) | (colour & 0x0F));
  if (colour > 15) attribute |= 0x80;
  Video.attribute = attribute;
}

void SetBackground(uint8_t colour) {
  Video.attribute = static_cast<uint8_t>((Video.attribute & 0x8F) | ((colour & 0x07) << 4));
}

namespace {

void PutChar(uint8_t c) {
  const int index = (Video.cursorRow - 1) * kScreenColumns + Video.cursorColumn - 1;
  Video.cells[index] = ScreenCell{c, Video.attribute};
  Video.touched[index] = true;
  if (Video.cursorColumn == kScreenColumns) {
    NextRow();
  } else {
    ++Video.cursorColumn;
  }
}

}  // namespace

// A text is one change: no frame shows it half written, and a long one costs one
// look at the clock, not one a character.
void WriteChars(const uint8_t* chars, int count) {
  CheckBreak();
  for (int i = 0; i < count; ++i) PutChar(chars[i]);
  ConsoleAfterChange();
}

void WriteLineBreak() {
  CheckBreak();
  NextRow();
  ConsoleAfterChange();
}

bool KeyWaiting() {
  CheckBreak();
  const bool ready = ConsoleKeyReady();
  // ConsoleKeyReady may have waited for input, and a break can have come in meanwhile.
  CheckBreak();
  return ready;
}

// An extended key needs no state here: the console queues 0 and its code as two entries, taken by
// two calls.
uint8_t GetKey() {
  CheckBreak();
  while (!ConsoleKeyReady()) CheckBreak();
  CheckBreak();
  return ConsoleTakeKey();
}

void SetCursorType(uint8_t firstLine, uint8_t lastLine) {
  Video.cursorStartLine = firstLine;
  Video.cursorEndLine = lastLine;
  ConsoleAfterChange();
}

void CopyToScreenMemory(const uint8_t* image) {
  for (int i = 0; i < kScreenCells; ++i) {
    Video.cells[i] = ScreenCell{image[2 * i], image[2 * i + 1]};
    Video.touched[i] = true;
  }
  ConsoleAfterChange();
}

uint8_t ReadPort(uint16_t port) {
  switch (port) {
    case kDacDataPort: {
      // Three reads return red, green and blue of one entry; the third moves on to the next, so a
      // run of entries needs its index set only once.
      const uint8_t value = Video.dac[Video.dacReadIndex][Video.dacReadComponent];
      if (++Video.dacReadComponent == 3) {
        Video.dacReadComponent = 0;
        ++Video.dacReadIndex;
      }
      return value;
    }
    case kInputStatusPort:
      return ConsoleRetraceStatus();
    default:
      return 0xFF;  // an unconnected port reads as all ones
  }
}

void WritePort(uint16_t port, uint8_t value) {
  switch (port) {
    case kDacReadIndexPort:
      Video.dacReadIndex = value;
      // Choosing an index restarts at red, even after a partly read entry. Reading and writing
      // keep separate positions.
      Video.dacReadComponent = 0;
      break;
    case kDacWriteIndexPort:
      Video.dacWriteIndex = value;
      Video.dacWriteComponent = 0;
      break;
    case kDacDataPort:
      // Components have six bits, so FFh is stored as 3Fh.
      Video.dac[Video.dacWriteIndex][Video.dacWriteComponent] = value & 0x3F;
      if (++Video.dacWriteComponent == 3) {
        Video.dacWriteComponent = 0;
        ++Video.dacWriteIndex;
      }
      ConsoleAfterChange();
      break;
    default:
      break;
  }
}
