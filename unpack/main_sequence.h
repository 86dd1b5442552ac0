// The installer's only driver: separation, logo, destination prompt, release
// information, unpacking, and the information program.
#pragma once

#include "platform/text.h"

// The destination as typed, then expanded; empty at start-up.
extern Text Destination;

// The two parts of the sequence, in the order RunMainSequence takes them.
// The cursor hidden, the archive copied out into TEMPINST.ZEV and checked, with
// the two status messages.
void SeparateAndCheckArchive();
// From the logo to the end: the logo, the destination prompt, the release
// information, the unpacking, the final clear and the information program.
[[noreturn]] void RunScreens();

[[noreturn]] void RunMainSequence();
