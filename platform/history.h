// The inflater's history: the last bytes it decoded, as many as its window holds,
// kept where the target has room for them (a plain array, or memory beyond the
// program's own segment). One history at a time, and nothing to give back.
#pragma once

#include <stdint.h>

// Empty room for 2^windowBits bytes (8 to 15); false when the target cannot give it.
bool OpenHistory(uint8_t windowBits);
// Appends decoded bytes; only the last 2^windowBits stay.
void KeepHistory(const uint8_t* bytes, uint16_t count);
// The count bytes that begin distance bytes before the end of what was kept;
// count <= distance, and distance is at most the window and what was kept.
void FetchHistory(uint8_t* to, uint16_t distance, uint16_t count);
