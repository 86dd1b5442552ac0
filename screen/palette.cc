#include "screen/palette.h"

#include "platform/screen.h"

uint8_t SavedPalette[256][3];

void WaitRetrace() {
  // A retrace already under way is let pass, so each wait starts a fresh one.
  while ((ReadPort(kInputStatusPort) & kRetraceBit) != 0) {
  }
  while ((ReadPort(kInputStatusPort) & kRetraceBit) == 0) {
  }
}

void ReadDacEntry(uint8_t entry, uint8_t& red, uint8_t& green, uint8_t& blue) {
  WritePort(kDacReadIndexPort, entry);
  red = ReadPort(kDacDataPort);
  green = ReadPort(kDacDataPort);
  blue = ReadPort(kDacDataPort);
}

void WriteDacEntry(uint8_t entry, uint8_t red, uint8_t green, uint8_t blue) {
  WritePort(kDacWriteIndexPort, entry);
  WritePort(kDacDataPort, red);
  WritePort(kDacDataPort, green);
  WritePort(kDacDataPort, blue);
}

void SavePalette() {
  for (int entry = 0; entry < 256; ++entry)
    ReadDacEntry(static_cast<uint8_t>(entry), SavedPalette[entry][0], SavedPalette[entry][1],
                 SavedPalette[entry][2]);
}

// Entry 0 stays as it is: whatever is drawn in it keeps its colour while the rest goes dark.
void FadeOut() {
  for (int step = 0; step < kFadeSteps; ++step) {
    WaitRetrace();
    for (int entry = 1; entry < 256; ++entry) {
      uint8_t rgb[3];
      ReadDacEntry(static_cast<uint8_t>(entry), rgb[0], rgb[1], rgb[2]);
      for (uint8_t& value : rgb)
        if (value > 0) --value;
      WriteDacEntry(static_cast<uint8_t>(entry), rgb[0], rgb[1], rgb[2]);
    }
  }
}

// Only ever raises a value, so a value above its saved one is left where it is.
void FadeIn() {
  for (int step = 0; step < kFadeSteps; ++step) {
    WaitRetrace();
    for (int entry = 0; entry < 256; ++entry) {
      uint8_t rgb[3];
      ReadDacEntry(static_cast<uint8_t>(entry), rgb[0], rgb[1], rgb[2]);
      for (int component = 0; component < 3; ++component)
        if (rgb[component] < SavedPalette[entry][component]) ++rgb[component];
      WriteDacEntry(static_cast<uint8_t>(entry), rgb[0], rgb[1], rgb[2]);
    }
  }
}
