// Files stored as 16-bit word streams, turned back into bytes.
#pragma once

#include <stdint.h>

#include "platform/text.h"

// The byte that one stored word stands for: the word less 255 as long as it is
// above 255, so ((word - 1) mod 255) + 1; negative words are never reduced. Inline,
// so the builder's extraction decodes exactly as the installer does.
inline uint8_t DecodeWord(int16_t word) {
  int value = word;
  if (value > 255) value = (value - 1) % 255 + 1;
  return static_cast<uint8_t>(value & 0xFF);
}

void ConvertWordStream(Text sourceName, Text targetName);
