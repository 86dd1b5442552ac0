/*
 * Keeps the newest bytes in one shared power-of-two ring and copies stretches of them back.
 * OpenHistory must succeed first: it sets the Mask by which the others wrap.
 */
#include "platform/history.h"

#include <string.h>

namespace {

constexpr uint32_t kLargestWindow = uint32_t{1} << 15;

// A ring: the next byte goes at End.
uint8_t Window[kLargestWindow];
uint32_t Mask;
uint32_t End;

}  // namespace

bool OpenHistory(uint8_t windowBits) {
  if (windowBits < 8 || windowBits > 15) return false;
  Mask = (uint32_t{1} << windowBits) - 1;
  End = 0;
  return true;
}

void KeepHistory(const uint8_t* bytes, uint16_t count) {
  uint32_t left = count;
  // Bytes that would only be overwritten again are skipped.
  if (left > Mask + 1) {
    bytes += left - (Mask + 1);
    left = Mask + 1;
  }
  while (left > 0) {
    uint32_t part = Mask + 1 - End;
    if (part > left) part = left;
    memcpy(Window + End, bytes, part);
    End = (End + part) & Mask;
    bytes += part;
    left -= part;
  }
}

void FetchHistory(uint8_t* to, uint16_t distance, uint16_t count) {
  // Unsigned wrap makes the mask work when distance exceeds End: 8 window bits, End 2 and distance
  // 5 give start 253.
  const uint32_t start = (End - distance) & Mask;
  uint32_t first = Mask + 1 - start;
  if (first > count) first = count;
  memcpy(to, Window + start, first);
  memcpy(to + first, Window, count - first);
}

