// The characters of DOS names and paths, on every target.
#pragma once

#include <stdint.h>

inline bool IsSeparator(uint8_t c) { return c == '\\' || c == '/'; }
inline bool IsLetter(uint8_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// Only a to z, as DOS upper-cases names and ExpandPath its result.
inline uint8_t Upper(uint8_t c) { return c >= 'a' && c <= 'z' ? static_cast<uint8_t>(c - 'a' + 'A') : c; }

// DOS decides by extension what runs, so a host file with one of these gets the
// execute bits.
inline bool RunsByExtension(const char* name, int length) {
  if (length < 4 || name[length - 4] != '.') return false;
  const uint8_t a = Upper(static_cast<uint8_t>(name[length - 3]));
  const uint8_t b = Upper(static_cast<uint8_t>(name[length - 2]));
  const uint8_t c = Upper(static_cast<uint8_t>(name[length - 1]));
  return (a == 'E' && b == 'X' && c == 'E') || (a == 'C' && b == 'O' && c == 'M') || (a == 'B' && b == 'A' && c == 'T');
}
