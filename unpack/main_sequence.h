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

// The destination made ready as the prompt does it: expanded, without a trailing
// "\", and made when it does not exist (its last directory only). False when it
// could not be made, which stops the program unless checking is suspended.
bool PrepareDestination();
// The destination's information program when asked for and there is one, then the end.
[[noreturn]] void EndAfterInformation(bool runInformation);

[[noreturn]] void RunMainSequence();
