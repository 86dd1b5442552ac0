// CRC-32 with the polynomial of zlib and PNG (reflected 0xEDB88320, register
// starting at all ones, result inverted), shared by the installer and zevpack.
#pragma once

#include <stdint.h>

// The CRC of the bytes so far, extended by count more; 0 before any byte.
uint32_t UpdateCrc32(uint32_t crc, const void* data, uint32_t count);
