// The installer's only driver: separation, logo, destination prompt, release
// information, unpacking, and the information program.
#pragma once

#include "platform/text.h"

// The destination as typed, then expanded; empty at start-up.
extern Text Destination;

[[noreturn]] void RunMainSequence();
