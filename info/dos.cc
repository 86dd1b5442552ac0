// ZEV-INFO.EXE of zevpack's own for DOS: shows the text that follows its image
// in its own file (code page 437) a screen at a time, a key for the next one, and
// ends with 0. It writes text memory itself: the installer's standard output may
// be a file.
#include <stdint.h>

#include "platform/dos/machine.h"
#include "platform/files.h"
#include "platform/keys.h"
#include "platform/own_image.h"

namespace {

constexpr uint16_t kTextMemory = 0xB800;
constexpr int kColumns = 80;
constexpr int kTextRows = 24;  // the 25th holds the prompt
constexpr uint8_t kTextColours = 0x07;
constexpr uint8_t kPromptColours = 0x70;
constexpr int kTabWidth = 8;

int row = 0;
int column = 0;
bool quit = false;

void PutCell(int atRow, int atColumn, uint8_t c, uint8_t colours) {
  PokeWord(kTextMemory, static_cast<uint16_t>((atRow * kColumns + atColumn) * 2),
           static_cast<uint16_t>(colours << 8 | c));
}

void PlaceCursor(int atRow, int atColumn) {
  Registers r{};
  r.ax = 0x0200;
  r.dx = static_cast<uint16_t>(atRow << 8 | atColumn);
  Interrupt(0x10, r);
}

void ClearScreen() {
  for (int r = 0; r <= kTextRows; ++r)
    for (int c = 0; c < kColumns; ++c) PutCell(r, c, ' ', kTextColours);
  row = 0;
  column = 0;
}

uint8_t ReadKey() {
  Registers r{};
  Interrupt(0x16, r);
  return static_cast<uint8_t>(r.ax);
}

// The prompt on the last row, then a key; Esc ends the text early.
void Prompt(const char* text) {
  for (int c = 0; c < kColumns; ++c) PutCell(kTextRows, c, ' ', kPromptColours);
  int c = 0;
  for (; text[c] != 0; ++c) PutCell(kTextRows, c + 1, static_cast<uint8_t>(text[c]), kPromptColours);
  PlaceCursor(kTextRows, c + 1);
  if (ReadKey() == kEsc) quit = true;
}

void NewLine() {
  column = 0;
  ++row;
}

// Before each line or character: a full screen waits for a key first.
bool Room() {
  if (row < kTextRows) return true;
  Prompt("-- more: press a key (Esc ends) --");
  if (quit) return false;
  ClearScreen();
  return true;
}

// Every code but a line end and a tab is a glyph of the page.
void Show(uint8_t c) {
  if (c == '\r' || !Room()) return;
  if (c == '\n') return NewLine();
  if (c == '\t') {
    do PutCell(row, column++, ' ', kTextColours);
    while (column % kTabWidth != 0 && column < kColumns);
  } else {
    PutCell(row, column++, c, kTextColours);
  }
  if (column == kColumns) NewLine();
}

uint8_t Chunk[2048];

void ShowOwnText() {
  Text path;
  OwnPath(path);
  char name[Text::capacity + 1];
  TerminatedText(path, name);
  PrepareRegisters(0x3D00);
  Regs.dx = Near(name);
  if (CallDos()) return;
  const uint16_t handle = Regs.ax;
  const uint32_t start = static_cast<uint32_t>(OwnImageSize());
  PrepareRegisters(0x4200);
  Regs.bx = handle;
  Regs.cx = static_cast<uint16_t>(start >> 16);
  Regs.dx = static_cast<uint16_t>(start & 0xFFFF);
  if (!CallDos()) {
    while (!quit) {
      PrepareRegisters(0x3F00);
      Regs.bx = handle;
      Regs.cx = sizeof Chunk;
      Regs.dx = Near(Chunk);
      if (CallDos() || Regs.ax == 0) break;
      const uint16_t got = Regs.ax;
      for (uint16_t i = 0; i < got && !quit; ++i) Show(Chunk[i]);
    }
  }
  PrepareRegisters(0x3E00);
  Regs.bx = handle;
  CallDos();
}

}  // namespace

int main() {
  ClearScreen();
  ShowOwnText();
  if (!quit) Prompt("-- end: press a key --");
  ClearScreen();
  PlaceCursor(0, 0);
  return 0;
}
