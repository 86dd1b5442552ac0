// Texts made from a text or a number, for the screens and the unpacking alike.
#pragma once

#include <stdint.h>

#include "platform/text.h"

// ASCII a-z raised; every other code stays.
Text UpperText(const Text& text);
// Filled with fill up to width, or cut to it.
Text PadText(const Text& text, uint8_t fill, uint8_t width);
// Plain decimal, with a leading minus for a negative value.
Text NumberText(int32_t value);
