// The release information shown before unpacking starts.
#pragma once

#include "platform/text.h"
#include "unpack/package_layout.h"

// The releaser's name as shown: NameShift taken off, trailing NULs dropped.
ShortText<10> RestoredReleaserName(const ReleaseInfo& release);

// Shows releaser, date and time, waits for one key, then blanks the prompt area.
void ShowReleaseInfo();
