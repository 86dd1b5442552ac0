/*
 * Takes the length and first payload bits from the lead byte, then shifts in six bits from each
 * continuation byte. codePoint is written only on success.
 */
#include "pack/utf8.h"

size_t DecodeUtf8(std::string_view text, size_t at, uint32_t& codePoint) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  // at must lie inside text: this byte is read before the length is compared with the text's end.
  unsigned char lead = byte(at);
  size_t length;
  uint32_t cp;
  if (lead < 0x80) {
    codePoint = lead;
    return 1;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2;
    cp = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    cp = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    cp = lead & 0x07;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    if ((byte(at + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (byte(at + k) & 0x3F);
  }
  // Indexed by length. C0 80 decodes to 0, below the 0x80 due for two bytes, and is refused as
  // overlong.
  static constexpr uint32_t kSmallest[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kSmallest[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  codePoint = cp;
  return length;
}
