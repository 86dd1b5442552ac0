// CRC-32 with the polynomial of zlib and PNG (reflected 0xEDB88320, register
// starting at all ones, result inverted), shared by the installer and zevpack.
#pragma once

#include <stdint.h>

// The CRC of the bytes so far, extended by count more; 0 before any byte.
uint32_t UpdateCrc32(uint32_t crc, const void* data, uint32_t count);

// How the CRC is worked out: by tables, or by folding with carry-less
// multiplication in 128-bit or 256-bit registers, each faster than the one
// before. The first call picks the fastest the CPU has; a test sets each in
// turn to hold them to one another.
enum class Crc32Method : uint8_t { kNotChosen, kTables, kFold128, kFold256 };
extern Crc32Method Crc32Way;
Crc32Method FastestCrc32Method();
