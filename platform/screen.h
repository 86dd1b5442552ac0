// The 80x25 colour text screen, its keyboard and the VGA colour registers, as the
// rest of the installer sees them. Everything here is host-independent; a console
// back-end (terminal or headless) shows the cells and supplies keys and time.
#pragma once

#include <stdint.h>

#include "platform/text.h"

constexpr int kScreenColumns = 80;
constexpr int kScreenRows = 25;
constexpr int kScreenCells = kScreenColumns * kScreenRows;
constexpr int kScreenImageBytes = kScreenCells * 2;

struct ScreenCell {
  uint8_t character;  // code page 437
  uint8_t attribute;  // bits 0-3 text colour, 4-6 background, 7 blink
};

// The emulated video hardware. Back-ends read it to draw; apart from screen.cc they
// write only what the terminal tells them: the cursor at start-up and after another
// program ran, and which cells the terminal still shows as the installer left them.
struct VideoState {
  ScreenCell cells[kScreenCells];
  // Cells written since start-up: the rest still shows what the terminal showed.
  bool touched[kScreenCells];
  uint8_t attribute;
  uint8_t cursorColumn;  // 1-based
  uint8_t cursorRow;
  uint8_t cursorStartLine;  // bit 5 set: no cursor
  uint8_t cursorEndLine;
  uint8_t dac[256][3];  // 6-bit red, green, blue
  uint8_t attributePalette[16];  // text colour -> DAC entry
  uint8_t dacReadIndex;
  uint8_t dacWriteIndex;
  uint8_t dacReadComponent;
  uint8_t dacWriteComponent;
  // Whole-screen scrolls not yet shown; a back-end shifts the terminal to match.
  int pendingScrolls;
};

extern VideoState Video;

// Power-on state: blank cells in 07h, cursor 1,1 underline, default DAC and palette.
void ResetVideo();

// Start-up: the console back-end is opened and the cursor and attribute taken over.
void InitScreen();
// Start-up of the terminal back-end for a run with no one at the screen: no
// terminal is needed or touched, nothing is drawn, and every wait for a key
// (given Enter) or a retrace ends at once.
void InitUnseenScreen();

void ClearScreen();
void MoveCursor(uint8_t column, uint8_t row);
uint8_t CursorColumn();
uint8_t CursorRow();
// The text colours the screens use; kBlink added to a foreground makes it blink.
constexpr uint8_t kBlack = 0;
constexpr uint8_t kGreen = 2;
constexpr uint8_t kRed = 4;
constexpr uint8_t kLightGrey = 7;
constexpr uint8_t kLightRed = 12;
constexpr uint8_t kWhite = 15;
constexpr uint8_t kBlink = 16;

void SetForeground(uint8_t colour);
void SetBackground(uint8_t colour);
// Each back-end writes a run of characters as one change; the rest goes through it.
void WriteChars(const uint8_t* chars, int count);
void WriteChar(uint8_t c);
void WriteText(const char* text);
template <int N>
void WriteText(const ShortText<N>& text) {
  WriteChars(text.chars, text.length);
}
void WriteLineBreak();

bool KeyWaiting();
uint8_t GetKey();

// BIOS video service 01h: CH first scan line (bit 5: no cursor), CL last.
void SetCursorType(uint8_t firstLine, uint8_t lastLine);

// The 4000-byte copy into the screen memory; cursor and attribute stay.
void CopyToScreenMemory(const uint8_t* image);

uint8_t ReadPort(uint16_t port);
void WritePort(uint16_t port, uint8_t value);

constexpr uint16_t kDacReadIndexPort = 0x3C7;
constexpr uint16_t kDacWriteIndexPort = 0x3C8;
constexpr uint16_t kDacDataPort = 0x3C9;
constexpr uint16_t kInputStatusPort = 0x3DA;
constexpr uint8_t kRetraceBit = 0x08;
