#include "screen/palette.h"

#include "platform/screen.h"

uint8_t SavedPalette[256][3];

namespace {

// The DAC as a fade found it: every step is worked out from it and only
// written, so a step costs the same on a slow machine as on a fast one.
uint8_t FadeStart[256][3];

void ReadDac(uint8_t (&dac)[256][3]) {
  WritePort(kDacReadIndexPort, 0);
  for (auto& entry : dac)
    for (uint8_t& value : entry) value = ReadPort(kDacDataPort);
}

}  // namespace

void WaitRetrace() {
  // A retrace already under way is let pass, so each wait starts a fresh one.
  while ((ReadPort(kInputStatusPort) & kRetraceBit) != 0) {
  }
  while ((ReadPort(kInputStatusPort) & kRetraceBit) == 0) {
  }
}

void SavePalette() { ReadDac(SavedPalette); }

// Entry 0 stays as it is: whatever is drawn in it keeps its colour while the rest goes dark.
void FadeOut() {
  ReadDac(FadeStart);
  for (int step = 1; step <= kFadeSteps; ++step) {
    WaitRetrace();
    // The DAC moves to the next entry by itself after three values.
    WritePort(kDacWriteIndexPort, 1);
    for (int entry = 1; entry < 256; ++entry)
      for (const uint8_t value : FadeStart[entry])
        WritePort(kDacDataPort, static_cast<uint8_t>(value > step ? value - step : 0));
  }
}

// Only ever raises a value, so a value above its saved one is left where it is.
void FadeIn() {
  ReadDac(FadeStart);
  for (int step = 1; step <= kFadeSteps; ++step) {
    WaitRetrace();
    WritePort(kDacWriteIndexPort, 0);
    for (int entry = 0; entry < 256; ++entry) {
      for (int component = 0; component < 3; ++component) {
        const int start = FadeStart[entry][component];
        const int saved = SavedPalette[entry][component];
        WritePort(kDacDataPort, static_cast<uint8_t>(start >= saved ? start : start + step < saved ? start + step : saved));
      }
    }
  }
}
