// Code page 437, the character set of the text screen, against Unicode.
#pragma once

#include <stdint.h>

// The glyph of a screen character; 0 shows as a space.
uint32_t Cp437ToUnicode(uint8_t code);

// The screen character that shows codePoint, when code page 437 has one.
bool UnicodeToCp437(uint32_t codePoint, uint8_t& code);

// Writes codePoint as UTF-8 into out (room for 4 bytes); returns the byte count.
int EncodeUtf8(uint32_t codePoint, uint8_t* out);

// Names cross to the host as UTF-8, one character for each code and back, so that
// a name read back is the name written: ASCII stands for itself (its control codes
// too, which no name shows as glyphs), 128-255 for their glyphs.

// Writes the UTF-8 form of length codes into out (room for 3 bytes a code);
// returns the byte count.
int NameToUtf8(const uint8_t* name, int length, char* out);

// Reads a host name of length bytes into out: the count of codes, or -1 when the
// name has no code page 437 form (not UTF-8, a character the page lacks) or would
// take more than capacity codes.
int NameFromUtf8(const char* host, int length, uint8_t* out, int capacity);
