// Files stored as 16-bit word streams, turned back into bytes.
#pragma once

#include <stdint.h>

#include "platform/text.h"

// The byte that one stored word stands for.
uint8_t DecodeWord(int16_t word);

void ConvertWordStream(Text sourceName, Text targetName);
