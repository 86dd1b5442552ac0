// The one-line entry field of the destination prompt.
#pragma once

#include <stdint.h>

#include "platform/text.h"

// The key codes that end editing; 256 members possible.
struct TerminatorSet {
  uint8_t bits[32];
  bool Has(uint8_t code) const { return (bits[code >> 3] >> (code & 7)) & 1; }
  void Add(uint8_t code) { bits[code >> 3] = static_cast<uint8_t>(bits[code >> 3] | (1 << (code & 7))); }
};

// When true, EditLine hides the cursor as it returns. Cleared at start-up.
extern bool HideCursorOnExit;

void InitLineEditor();

// Writes one character 254 per character of text, at the cursor, in the current colours.
void WriteMasked(const Text& text);

// Returns the key code that ended editing; text holds the edited text.
uint8_t EditLine(uint8_t column, uint8_t row, uint8_t width, uint8_t fillColour, uint8_t textColour,
                 uint8_t background, uint8_t fillCharacter, TerminatorSet terminators,
                 uint8_t displayMode, Text& text);
