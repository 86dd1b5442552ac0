// The text screen and keyboard on the PC itself: the colour text memory at
// B800h written directly, the BIOS for the cursor and the keys, the VGA's ports.
#include "platform/dos/machine.h"
#include "platform/screen.h"

namespace {

constexpr uint16_t kTextSegment = 0xB800;
constexpr uint16_t kRowBytes = kScreenColumns * 2;

uint8_t Attribute = 0x07;
uint8_t Column = 1;  // 1-based, as the rest of the installer counts
uint8_t Row = 1;
// The second code of an extended key, returned by the next GetKey.
bool SecondCodeWaiting;
uint8_t SecondCode;

// Positions count from 1. With 80 columns, column 3 of row 2 gives (80 + 2) * 2 = 164, and its
// attribute lies at 165.
uint16_t CellOffset(uint8_t column, uint8_t row) {
  return static_cast<uint16_t>(((row - 1) * kScreenColumns + column - 1) * 2);
}

// int 10h on Regs, which holds what the BIOS gave back.
void BiosVideo(uint16_t ax, uint16_t cx = 0, uint16_t dx = 0) {
  PrepareRegisters(ax);
  Regs.cx = cx;
  Regs.dx = dx;
  Interrupt(0x10, Regs);
}

// Writing to text memory moves no cursor, so the BIOS has to be told the new position. It counts
// from 0, with the row in DH and the column in DL.
void ShowCursorPosition() {
  BiosVideo(0x0200, 0, static_cast<uint16_t>(((Row - 1) << 8) | (Column - 1)));
}

[[noreturn]] void EndByBreak() {
  WriteStandardOutput("^C\r\n", 4);
  ExitToDos(255);
}

void CheckBreak() {
  if (DosBreakFlag != 0) EndByBreak();
}

void FillRow(uint8_t row) {
  const uint16_t blank = static_cast<uint16_t>((Attribute << 8) | ' ');
  for (uint8_t column = 1; column <= kScreenColumns; ++column) PokeWord(kTextSegment, CellOffset(column, row), blank);
}

// Copying upward in memory suits these overlapping rows, since the target lies below the source.
// DS and ES both point at the screen meanwhile, so the operands must stay in registers until the
// segments are popped.
void ScrollUp() {
  uint16_t words = (kScreenCells - kScreenColumns);
  uint16_t from = kRowBytes;
  uint16_t to = 0;
  asm volatile(
      "pushw %%ds\n\tpushw %%es\n\t"
      "movw %w3, %%ds\n\tmovw %w3, %%es\n\t"
      "rep movsw\n\t"
      "popw %%es\n\tpopw %%ds"
      : "+S"(from), "+D"(to), "+c"(words)
      : "r"(kTextSegment)
      : "memory");
  FillRow(kScreenRows);
}

// Changes only Column and Row; the caller must follow with ShowCursorPosition.
void NextRow() {
  Column = 1;
  if (Row == kScreenRows) {
    ScrollUp();
  } else {
    ++Row;
  }
}

// Function 01h only looks: the key stays in the buffer, and a set zero flag means that none waits.
bool BiosKeyWaiting() {
  PrepareRegisters(0x0100);
  Interrupt(0x16, Regs);
  return (Regs.flags & kZeroFlag) == 0;
}

}  // namespace

void InitScreen() {
  HookBreakVectors();
  BiosVideo(0x0F00);
  const uint8_t mode = Regs.ax & 0x7F;
  if (mode > 3 && mode != 7) BiosVideo(0x0003);
  BiosVideo(0x0300);
  const uint16_t position = Regs.dx;
  Row = static_cast<uint8_t>((position >> 8) + 1);
  Column = static_cast<uint8_t>((position & 0xFF) + 1);
  // A position beyond this grid would make the offset below miss the visible cells.
  if (Row > kScreenRows) Row = kScreenRows;
  if (Column > kScreenColumns) Column = kScreenColumns;
  Attribute = PeekByte(kTextSegment, static_cast<uint16_t>(CellOffset(Column, Row) + 1)) & 0x7F;
}

void ClearScreen() {
  CheckBreak();
  for (uint8_t row = 1; row <= kScreenRows; ++row) FillRow(row);
  Column = 1;
  Row = 1;
  ShowCursorPosition();
}

void MoveCursor(uint8_t column, uint8_t row) {
  if (column < 1 || column > kScreenColumns || row < 1 || row > kScreenRows) return;
  Column = column;
  Row = row;
  ShowCursorPosition();
}

uint8_t CursorColumn() { return Column; }
uint8_t CursorRow() { return Row; }

// Colours 16 to 31 blink. On attribute 17h, colour 20 gives 10h | 04h = 14h, then 94h. A colour up
// to 15 ends an earlier blink, because the mask 70h drops bit 7.
void SetForeground(uint8_t colour) {
  uint8_t attribute = static_cast<uint8_t>((Attribute & 0x70) | (colour & 0x0F));
  if (colour > 15) attribute |= 0x80;
  Attribute = attribute;
}

void SetBackground(uint8_t colour) { Attribute = static_cast<uint8_t>((Attribute & 0x8F) | ((colour & 0x07) << 4)); }

// Control codes are not interpreted but stored as characters. Filling the last column wraps at
// once, so a character in the bottom right cell scrolls the screen.
void WriteChars(const uint8_t* chars, int count) {
  CheckBreak();
  for (int i = 0; i < count; ++i) {
    PokeWord(kTextSegment, CellOffset(Column, Row), static_cast<uint16_t>((Attribute << 8) | chars[i]));
    if (Column == kScreenColumns) {
      NextRow();
    } else {
      ++Column;
    }
  }
  ShowCursorPosition();
}

void WriteLineBreak() {
  CheckBreak();
  NextRow();
  ShowCursorPosition();
}

bool KeyWaiting() {
  CheckBreak();
  const bool ready = SecondCodeWaiting || BiosKeyWaiting();
  CheckBreak();
  return ready;
}

// An extended key has ASCII 0 and its scan code in AH, and takes two calls: the up arrow, AX =
// 4800h, returns 0 and then 48h.
uint8_t GetKey() {
  CheckBreak();
  if (SecondCodeWaiting) {
    SecondCodeWaiting = false;
    return SecondCode;
  }
  // The BIOS waits itself; a Ctrl-Break meanwhile leaves a zero key behind it.
  while (!BiosKeyWaiting()) CheckBreak();
  // The key that ended the wait may be the zero key of a Ctrl-Break, which must not be returned as
  // input.
  CheckBreak();
  PrepareRegisters(0x0000);
  Interrupt(0x16, Regs);
  const uint8_t ascii = Regs.ax & 0xFF;
  if (ascii == 0) {
    SecondCodeWaiting = true;
    SecondCode = static_cast<uint8_t>(Regs.ax >> 8);
  }
  return ascii;
}

void SetCursorType(uint8_t firstLine, uint8_t lastLine) {
  BiosVideo(0x0100, static_cast<uint16_t>((firstLine << 8) | lastLine));
}

// image must hold kScreenCells pairs of character and attribute. Only ES is switched, as the
// source is read through DS.
void CopyToScreenMemory(const uint8_t* image) {
  uint16_t words = kScreenCells;
  const uint8_t* from = image;
  uint16_t to = 0;
  asm volatile(
      "pushw %%es\n\tmovw %w3, %%es\n\t"
      "rep movsw\n\t"
      "popw %%es"
      : "+S"(from), "+D"(to), "+c"(words)
      : "r"(kTextSegment)
      : "memory");
}

uint8_t ReadPort(uint16_t port) { return InPort(port); }
void WritePort(uint16_t port, uint8_t value) { OutPort(port, value); }
