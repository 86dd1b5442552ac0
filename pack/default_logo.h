// The logo an installer shows when its package brings none.
#pragma once

#include <cstdint>

#include "unpack/package_layout.h"

// Generated from default_logo.txt at build time.
extern const uint8_t kDefaultLogoImage[kLogoImageBytes];
