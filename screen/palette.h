// Fades of the whole screen through the VGA DAC, one step per vertical retrace.
#pragma once

#include <stdint.h>

constexpr int kFadeSteps = 64;

extern uint8_t SavedPalette[256][3];

void WaitRetrace();
void ReadDacEntry(uint8_t entry, uint8_t& red, uint8_t& green, uint8_t& blue);
void WriteDacEntry(uint8_t entry, uint8_t red, uint8_t green, uint8_t blue);
void SavePalette();
void FadeOut();
void FadeIn();
