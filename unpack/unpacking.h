// Writes every entry of the package into the destination tree.
#pragma once

#include <stdint.h>

#include "platform/files.h"
#include "platform/text.h"

struct ScreenPosition {
  uint8_t column;
  uint8_t row;
};

// Where the next progress cell is drawn; set by the main sequence, advanced here.
extern ScreenPosition SavedProgressPos;

// The one search record of the existence test and the directory entries.
extern SearchRecord EntrySearch;

void UnpackAll(Text destination);
