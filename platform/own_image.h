// Where the program's own file ends its image: the build-time data block begins
// there. Each target learns it from what its executable format declares, never by
// searching the file. OwnPath (files.h) comes from the same back-end, so that a
// headless build can point both at an installer file of its choosing.
#pragma once

#include <stdint.h>

// Bytes of the image at the start of OwnPath's file; -1 when the program cannot tell.
int32_t OwnImageSize();
