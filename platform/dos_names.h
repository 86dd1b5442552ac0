// The characters of DOS names and paths, on every target.
#pragma once

#include <stdint.h>

inline bool IsSeparator(uint8_t c) { return c == '\\' || c == '/'; }
inline bool IsLetter(uint8_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// Only a to z, as DOS upper-cases names and ExpandPath its result.
inline uint8_t Upper(uint8_t c) { return c >= 'a' && c <= 'z' ? static_cast<uint8_t>(c - 'a' + 'A') : c; }
