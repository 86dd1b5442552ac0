// The release information shown before unpacking starts.
#pragma once

#include "platform/text.h"

// The three lines' values as they are shown.
struct ShownRelease {
  ShortText<10> releaser;
  ShortText<8> date;
  ShortText<5> time;
};

// Shows releaser, date and time, waits for one key, then blanks the prompt area.
void ShowReleaseInfo(const ShownRelease& release);
