// What every screen back-end shares: a text is one run of characters.
#include "platform/screen.h"

void WriteChar(uint8_t c) { WriteChars(&c, 1); }

void WriteText(const char* text) {
  int count = 0;
  while (text[count] != 0) ++count;
  WriteChars(reinterpret_cast<const uint8_t*>(text), count);
}
