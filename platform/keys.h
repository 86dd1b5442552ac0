// The codes GetKey returns: a character's code, or 0 and then the BIOS scan code
// of an extended key, on every host alike.
#pragma once

#include <stdint.h>

// The first code of an extended key.
constexpr uint8_t kExtendedKey = 0;

// Character codes.
constexpr uint8_t kBackspace = 8;
constexpr uint8_t kEnter = 13;
constexpr uint8_t kEsc = 27;

// Scan codes: the second code of an extended key.
constexpr uint8_t kCtrlAt = 3;  // Ctrl-@, whose character would be a 0
constexpr uint8_t kAltO = 24;
constexpr uint8_t kF1 = 59;  // F2 to F10 follow it
constexpr uint8_t kHome = 71;
constexpr uint8_t kUp = 72;
constexpr uint8_t kPageUp = 73;
constexpr uint8_t kLeft = 75;
constexpr uint8_t kRight = 77;
constexpr uint8_t kEnd = 79;
constexpr uint8_t kDown = 80;
constexpr uint8_t kPageDown = 81;
constexpr uint8_t kInsert = 82;
constexpr uint8_t kDelete = 83;
