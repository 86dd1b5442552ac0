// Fades of the whole screen through the VGA DAC, one step per vertical retrace.
#pragma once

#include <stdint.h>

constexpr int kFadeSteps = 64;

extern uint8_t SavedPalette[256][3];

void WaitRetrace();
void SavePalette();
void FadeOut();
void FadeIn();
