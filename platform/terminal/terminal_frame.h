// Turns the emulated video state into the bytes that bring a terminal up to date.
// It keeps a shadow of what the terminal shows, so each frame carries only what
// changed. Nothing here touches the host: the back-end writes out the bytes.
#pragma once

#include <stdint.h>

#include "platform/screen.h"

// How many colours the terminal shows, and so how a frame names them.
enum TerminalColours : uint8_t {
  kColours24Bit,  // SGR 38;2 / 48;2 with red, green, blue
  kColours256,    // SGR 38;5 / 48;5 with the nearest entry of the 256-colour palette
  kColours16,     // SGR 30-37, 90-97 / 40-47, 100-107: the nearest ANSI colour
};

struct ShadowCell {
  bool known;  // false: never drawn, or the terminal may have changed it
  bool blink;
  uint32_t glyph;       // Unicode
  uint32_t foreground;  // as the frame names it: 0xRRGGBB, or a palette index
  uint32_t background;
};

// Worst case per cell: a cursor move, a full colour change and a three-byte glyph.
constexpr int kFrameBytesPerCell = 56;
constexpr int kFrameCapacity = kScreenCells * kFrameBytesPerCell + 256;

struct TerminalFrame {
  ShadowCell shown[kScreenCells];
  int terminalColumns;
  int terminalRows;
  TerminalColours colours;
  // What the terminal's cursor was last set to; -1 when not known.
  int cursorStyle;  // DECSCUSR parameter
  int cursorVisible;
  int cursorColumn;  // 1-based, where the last frame left it
  int cursorRow;
  uint8_t bytes[kFrameCapacity];
  int length;
};

// Nothing known about the terminal: the first frame draws every touched cell and
// sets the cursor. Colours are 24-bit until FrameSetColours says otherwise.
void FrameReset(TerminalFrame& frame, int terminalColumns, int terminalRows);

void FrameSetColours(TerminalFrame& frame, TerminalColours colours);

// The terminal may show anything now (it was resized, or we were stopped): the next
// frame draws every touched cell again.
void FrameForget(TerminalFrame& frame);

void FrameSetSize(TerminalFrame& frame, int terminalColumns, int terminalRows);

// Builds into frame.bytes the update from what the terminal shows to video, and
// takes video's pending scrolls. length 0: nothing to write.
void BuildFrame(TerminalFrame& frame, VideoState& video);

// 6-bit DAC value to 8 bits, rounded.
uint8_t ScaleDacValue(uint8_t value);

// The colour (0xRRGGBB) that a text colour 0-15 shows through the attribute palette
// and the DAC.
uint32_t PaletteColour(const VideoState& video, uint8_t colour);

// The palette index that shows rgb (0xRRGGBB) most nearly: among the 6x6x6 cube and
// the grey ramp of the 256-colour palette (16-255), whose values terminals agree
// on; or among the 16 ANSI colours as the VGA shows them (0-15, ANSI order).
uint8_t Nearest256(uint32_t rgb);
uint8_t Nearest16(uint32_t rgb);

// DECSCUSR parameter for the scan lines of the cursor; visibility is separate.
int CursorStyleFor(uint8_t startLine, uint8_t endLine);
bool CursorVisibleFor(uint8_t startLine, uint8_t endLine);
