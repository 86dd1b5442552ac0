// What DOS adds to the package's name rules: short names on FAT, and no device.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// What keeps one name component (code page 437) from being a DOS file name, or
// nothing when DOS writes the file it names.
std::optional<std::string> DosNameProblem(std::string_view component);
