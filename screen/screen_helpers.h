// Small drawing operations shared by the installer's screens.
#pragma once

#include <stdint.h>

#include "platform/text.h"

// Each value indexes a table of four scan-line pairs after & 3, so a fifth shape would wrap to
// Block.
enum CursorShape : uint8_t { Block = 0, Underline = 1, Hidden = 2, HalfBlock = 3 };

constexpr uint8_t kLampCharacter = 254;
constexpr uint8_t kShadeCharacter = 176;

void SetCursorShape(CursorShape shape);
void ShowLamp(uint8_t column, uint8_t row, uint8_t textColour, uint8_t background);
void PlaceCursor(uint8_t column, uint8_t row);
void SetColors(uint8_t textColour, uint8_t background);
// Starts each word in colour + 8 and leaves the background alone.
void WriteHighlighted(const Text& text, uint8_t colour);
void SaveCursorPos(uint8_t& column, uint8_t& row);
