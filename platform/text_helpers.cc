/*
 * Builds new texts by value from a text or a number and leaves the arguments untouched.
 */
#include "platform/text_helpers.h"

Text UpperText(const Text& text) {
  Text result = text;
  for (int i = 1; i <= result.length; ++i) {
    uint8_t& c = result.At(i);
    if (c >= 'a' && c <= 'z') c = static_cast<uint8_t>(c - 0x20);
  }
  return result;
}

Text PadText(const Text& text, uint8_t fill, uint8_t width) {
  Text result = text;
  while (result.length < width) AppendChar(result, fill);
  if (result.length > width) result.length = width;
  return result;
}

Text NumberText(int32_t value) {
  // The magnitude in 32 unsigned bits, so the most negative value has one too.
  uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  // Ten digits are enough for 2147483648, the largest magnitude. They are gathered lowest first,
  // so the loop below reads them back from the end.
  uint8_t digits[10];
  int count = 0;
  // Testing after the first digit makes zero come out as "0".
  do {
    digits[count++] = static_cast<uint8_t>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  Text result;
  result.length = 0;
  if (value < 0) AppendChar(result, '-');
  while (count > 0) AppendChar(result, digits[--count]);
  return result;
}
