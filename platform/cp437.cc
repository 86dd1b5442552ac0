/*
 * Converts between one-byte code page characters, Unicode code points and UTF-8, with one table
 * giving the glyph for each code. Single characters go through Cp437ToUnicode and UnicodeToCp437,
 * which treat the control codes as pictures and accept a few look-alikes. Names take a stricter
 * path through NameToUtf8 and NameFromUtf8: bytes below 0x80 pass unchanged, and only the upper
 * half of the table is used, so an accepted name converts back to the same UTF-8. The functions
 * share nothing but constant tables, so calls may come in any order.
 */
#include "platform/cp437.h"

namespace {

// Every glyph fits in 16 bits; the control codes show their graphic glyphs, as the
// text screen draws them.
const uint16_t kGlyphs[256] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 00
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  // 08
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 10
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  // 18
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,  // 20
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,  // 28
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,  // 30
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,  // 38
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,  // 40
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,  // 48
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,  // 50
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,  // 58
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,  // 60
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,  // 68
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,  // 70
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,  // 78
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8
};

// Characters that keyboards and input methods produce for glyphs the code page
// draws under another code point.
struct Alias {
  uint16_t codePoint;
  uint8_t code;
};
// These work in one direction only: U+03B2 becomes 0xE1, but 0xE1 turns back into U+00DF.
const Alias kAliases[] = {
    {0x03B2, 0xE1},  // Greek beta, drawn as sharp s
    {0x03BC, 0xE6},  // Greek mu, drawn as the micro sign
    {0x2126, 0xEA},  // ohm sign, drawn as omega
};

}  // namespace

// Code 0 comes out as a space, so it returns through UnicodeToCp437 as 0x20; every other code
// comes back as itself.
uint32_t Cp437ToUnicode(uint8_t code) { return kGlyphs[code]; }

// On false, code is left untouched.
bool UnicodeToCp437(uint32_t codePoint, uint8_t& code) {
  // ASCII, control codes included, is the same in the code page.
  if (codePoint < 0x80) {
    code = static_cast<uint8_t>(codePoint);
    return true;
  }
  // Entry 0 can be skipped because its glyph is a space, which the ASCII branch has already
  // handled. Starting low matters for the pictures: U+263A gives 0x01 and U+2302 gives 0x7F.
  for (int i = 1; i < 256; ++i) {
    if (kGlyphs[i] == codePoint) {
      code = static_cast<uint8_t>(i);
      return true;
    }
  }
  for (const Alias& alias : kAliases) {
    if (alias.codePoint == codePoint) {
      code = alias.code;
      return true;
    }
  }
  return false;
}

// The caller provides room for up to four bytes; no terminator is written. U+20A7 takes the
// three-byte branch and becomes E2 82 A7.
int EncodeUtf8(uint32_t codePoint, uint8_t* out) {
  if (codePoint < 0x80) {
    out[0] = static_cast<uint8_t>(codePoint);
    return 1;
  }
  if (codePoint < 0x800) {
    out[0] = static_cast<uint8_t>(0xC0 | (codePoint >> 6));
    out[1] = static_cast<uint8_t>(0x80 | (codePoint & 0x3F));
    return 2;
  }
  if (codePoint < 0x10000) {
    out[0] = static_cast<uint8_t>(0xE0 | (codePoint >> 12));
    out[1] = static_cast<uint8_t>(0x80 | ((codePoint >> 6) & 0x3F));
    out[2] = static_cast<uint8_t>(0x80 | (codePoint & 0x3F));
    return 3;
  }
  out[0] = static_cast<uint8_t>(0xF0 | ((codePoint >> 18) & 0x07));
  out[1] = static_cast<uint8_t>(0x80 | ((codePoint >> 12) & 0x3F));
  out[2] = static_cast<uint8_t>(0x80 | ((codePoint >> 6) & 0x3F));
  out[3] = static_cast<uint8_t>(0x80 | (codePoint & 0x3F));
  return 4;
}

namespace {

// One character of well-formed UTF-8 at text: its length, or 0. Overlong forms are
// refused: a name must never decode to a separator it does not show.
int DecodeUtf8(const uint8_t* text, int length, uint32_t& codePoint) {
  // The first byte is read before length is checked, so length must be at least 1.
  const uint8_t lead = text[0];
  int count = 0;
  uint32_t least = 0;
  if (lead < 0x80) {
    codePoint = lead;
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    count = 2;
    codePoint = lead & 0x1F;
    least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    count = 3;
    codePoint = lead & 0x0F;
    least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    count = 4;
    codePoint = lead & 0x07;
    least = 0x10000;
  } else {
    return 0;
  }
  // Checked before the loop so that a character cut off at the end of the text is not read past
  // its last byte.
  if (count > length) return 0;
  for (int i = 1; i < count; ++i) {
    if ((text[i] & 0xC0) != 0x80) return 0;
    codePoint = codePoint << 6 | (text[i] & 0x3F);
  }
  // The lead byte alone cannot rule out every bad form: E0 80 AF decodes to 0x2F, a slash, and is
  // refused for being below 0x800.
  if (codePoint < least || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) return 0;
  return count;
}

}  // namespace

// Needs room for three bytes per input byte, since no glyph exceeds 16 bits, and adds no
// terminator. Control codes stay as they are instead of becoming pictures, unlike in
// Cp437ToUnicode.
int NameToUtf8(const uint8_t* name, int length, char* out) {
  int n = 0;
  for (int i = 0; i < length; ++i) {
    const uint8_t code = name[i];
    n += EncodeUtf8(code < 0x80 ? code : kGlyphs[code], reinterpret_cast<uint8_t*>(out + n));
  }
  return n;
}

// Returns the number of bytes written, 0 for an empty name, or -1 if any character is malformed,
// has no code or does not fit. After -1, out may already hold the start of the name.
int NameFromUtf8(const char* host, int length, uint8_t* out, int capacity) {
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(host);
  int count = 0;
  for (int at = 0; at < length;) {
    uint32_t codePoint = 0;
    const int used = DecodeUtf8(bytes + at, length - at, codePoint);
    if (used == 0 || count >= capacity) return -1;
    at += used;
    if (codePoint < 0x80) {
      out[count++] = static_cast<uint8_t>(codePoint);
      continue;
    }
    // Searching from 0x80 without the aliases keeps two different host names from becoming the
    // same name: U+03B2 is refused, not merged with U+00DF, and U+263A is not turned into control
    // code 0x01.
    int code = 0x80;
    while (code < 256 && kGlyphs[code] != codePoint) ++code;
    if (code == 256) return -1;
    out[count++] = static_cast<uint8_t>(code);
  }
  return count;
}
