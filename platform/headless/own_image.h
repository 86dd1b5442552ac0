// The headless back-end of own_image.h: until told otherwise the program is the
// running test executable with an image of 0 bytes.
#pragma once

#include <stdint.h>

// OwnPath and OwnImageSize answer with these from now on.
void HeadlessSetOwnFile(const char* path, int32_t imageSize);
