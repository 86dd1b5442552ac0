// Code page 437, the character set of the text screen, against Unicode.
#pragma once

#include <stdint.h>

// The glyph of a screen character; 0 shows as a space.
uint32_t Cp437ToUnicode(uint8_t code);

// The screen character that shows codePoint, when code page 437 has one.
bool UnicodeToCp437(uint32_t codePoint, uint8_t& code);

// Writes codePoint as UTF-8 into out (room for 4 bytes); returns the byte count.
int EncodeUtf8(uint32_t codePoint, uint8_t* out);
