/*
 * Checks the glyph table, the UTF-8 encoder and the name conversion against each other and against
 * fixed values. Round trips show that the two directions agree; the literal tables pin the glyphs
 * themselves, which two matching mistakes would slip past. The name tests go through helpers that
 * turn buffers and counts into strings, so a refusal becomes a value to compare.
 */
#include "platform/cp437.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

std::string Utf8(uint32_t codePoint) {
  uint8_t out[4];
  const int n = EncodeUtf8(codePoint, out);
  return std::string(reinterpret_cast<const char*>(out), n);
}

TEST(Cp437, EveryCodeComesBackFromItsGlyph) {
  // Code 0 is left out: its glyph is the space U+0020, which has to lead back to code 32, so 0
  // cannot return.
  for (int code = 1; code < 256; ++code) {
    uint8_t back = 0;
    ASSERT_TRUE(UnicodeToCp437(Cp437ToUnicode(static_cast<uint8_t>(code)), back)) << "code " << code;
    EXPECT_EQ(back, code) << "code " << code << " glyph U+" << std::hex << Cp437ToUnicode(code);
  }
}

TEST(Cp437, CodeZeroShowsAsASpace) {
  EXPECT_EQ(Cp437ToUnicode(0), 0x20u);
}

TEST(Cp437, GlyphsAgreeWithTheCodePage) {
  struct Case {
    uint8_t code;
    uint32_t codePoint;
  };
  const Case cases[] = {
      {1, 0x263A},   {2, 0x263B},   {3, 0x2665},   {7, 0x2022},   {8, 0x25D8},
      {9, 0x25CB},   {10, 0x25D9},  {13, 0x266A},  {24, 0x2191},  {27, 0x2190},
      {31, 0x25BC},  {'A', 'A'},    {'~', '~'},    {127, 0x2302}, {128, 0x00C7},
      {158, 0x20A7}, {176, 0x2591}, {177, 0x2592}, {178, 0x2593}, {196, 0x2500},
      {201, 0x2554}, {219, 0x2588}, {225, 0x00DF}, {227, 0x03C0}, {254, 0x25A0},
      {255, 0x00A0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Cp437ToUnicode(c.code), c.codePoint) << "code " << int(c.code);
  }
}

TEST(Cp437, KeyboardCharactersFindTheirCodes) {
  struct Case {
    uint32_t codePoint;
    bool found;
    uint8_t code;
  };
  // Several characters may lead to one code: U+03B2 finds 0xE1, though that code's glyph is
  // U+00DF, and 9 finds code 9 just as its glyph U+25CB does.
  const Case cases[] = {
      {'a', true, 'a'},         {9, true, 9},              {0x00E9, true, 0x82},  // é
      {0x00FC, true, 0x81},     {0x00A3, true, 0x9C},      {0x03B2, true, 0xE1},  // beta as sharp s
      {0x03BC, true, 0xE6},     {0x20AC, false, 0},        {0x00E3, false, 0},    // euro, a-tilde
      {0x1F600, false, 0},      {0x4E2D, false, 0},
  };
  for (const Case& c : cases) {
    uint8_t code = 0;
    EXPECT_EQ(UnicodeToCp437(c.codePoint, code), c.found) << "U+" << std::hex << c.codePoint;
    if (c.found) {
      EXPECT_EQ(code, c.code) << "U+" << std::hex << c.codePoint;
    }
  }
}

TEST(Cp437, EncodesUtf8AtEveryLengthBoundary) {
  struct Case {
    uint32_t codePoint;
    const char* bytes;
  };
  // The length changes between 0x7F and 0x80, 0x7FF and 0x800, 0xFFFF and 0x10000. For 0xE9 the
  // upper bits, 3, go into 0xC3 and the low six, 0x29, into 0xA9.
  const Case cases[] = {
      {0x20, " "},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0xE9, "\xC3\xA9"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0x2591, "\xE2\x96\x91"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Utf8(c.codePoint), c.bytes) << "U+" << std::hex << c.codePoint;
  }
}

std::string HostName(const std::string& name) {
  // Three bytes a code for at most 256 codes; a longer name would overrun it.
  char out[3 * 256];
  const int n = NameToUtf8(reinterpret_cast<const uint8_t*>(name.data()), static_cast<int>(name.size()), out);
  return std::string(out, n);
}

// The name's codes, or "none" when it has no code page 437 form.
std::string DosName(const std::string& host, int capacity = 255) {
  uint8_t out[255];
  const int n = NameFromUtf8(host.data(), static_cast<int>(host.size()), out, capacity);
  // An empty name gives a count of 0 and so an empty string; only a negative count becomes "none".
  return n < 0 ? "none" : std::string(reinterpret_cast<const char*>(out), n);
}

TEST(Cp437Names, EveryCodeCrossesAsOneCharacterAndComesBack) {
  std::set<std::string> forms;
  // Starts at 0, unlike the glyph round trip: in a name code 0 stays a NUL byte, and the explicit
  // lengths carry it through.
  for (int code = 0; code < 256; ++code) {
    const std::string name(1, static_cast<char>(code));
    const std::string host = HostName(name);
    EXPECT_EQ(host, code < 0x80 ? name : Utf8(Cp437ToUnicode(static_cast<uint8_t>(code)))) << "code " << code;
    EXPECT_EQ(DosName(host), name) << "code " << code;
    forms.insert(host);
  }
  EXPECT_EQ(forms.size(), 256u) << "two codes share a host form";
}

TEST(Cp437Names, WholeNamesCrossBothWays) {
  struct Case {
    std::string dos;
    std::string host;
  };
  const Case cases[] = {
      {"README.TXT", "README.TXT"},
      {"caf\x82", "caf\xC3\xA9"},
      {"CR\x8A" "ME", "CR\xC3\xA8ME"},
      {"\xE1\xE6\xEA", "\xC3\x9F\xC2\xB5\xCE\xA9"},  // sharp s, micro, omega
      {"\xB0\xDB\xFF", "\xE2\x96\x91\xE2\x96\x88\xC2\xA0"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HostName(c.dos), c.host);
    EXPECT_EQ(DosName(c.host), c.dos);
  }
}

TEST(Cp437Names, AHostNameWithoutACodePageFormIsNoName) {
  // The overlong forms all carry the bits of 0x2F. Beta has to be refused although UnicodeToCp437
  // takes it: read as 0xE1, it would be written back as U+00DF, a different name.
  const char* cases[] = {
      "caf\xE9",               // Latin-1, not UTF-8
      "\xC3",                  // cut short
      "a\x80",                 // a lone continuation byte
      "\xC0\xAF",              // an overlong "/"
      "\xE0\x80\xAF",          // another
      "\xF0\x80\x80\xAF",      // and a third
      "\xED\xA0\x80",          // a surrogate
      "\xF4\x90\x80\x80",      // beyond U+10FFFF
      "\xF8\x88\x80\x80\x80",  // a five-byte form
      "\xE2\x82\xAC",          // the euro sign, not in the page
      "\xC3\xA3",              // a with tilde, not in the page
      "\xE2\x98\xBA",          // the glyph of code 1: a name's code 1 is itself
      "\xE2\x8C\x82",          // the glyph of code 127
      "\xCE\xB2",              // Greek beta, which keys read as sharp s
      "\xF0\x9F\x98\x80",      // an emoji
  };
  for (const char* host : cases) EXPECT_EQ(DosName(host), "none") << host;
}

TEST(Cp437Names, ANameLongerThanItsRoomIsNoName) {
  // Capacity counts codes, not bytes: these five bytes make four codes. With room for three the
  // whole name is refused, not cut short.
  EXPECT_EQ(DosName("caf\xC3\xA9", 4), "caf\x82");
  EXPECT_EQ(DosName("caf\xC3\xA9", 3), "none");
}

}  // namespace
