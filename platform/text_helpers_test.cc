/*
 * Runs the text helpers over tables of cases, turning std::string into Text and back so that
 * results compare and print as ordinary strings.
 */
#include "platform/text_helpers.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Goes by the string's size, not by a NUL; Assign would cut anything beyond 255 characters.
Text MakeText(const std::string& s) {
  Text t;
  Assign(t, reinterpret_cast<const uint8_t*>(s.data()), static_cast<int>(s.size()));
  return t;
}

std::string FromText(const Text& t) { return std::string(reinterpret_cast<const char*>(t.chars), t.length); }

TEST(TextHelpersTest, PadTextFitsToWidth) {
  struct Case {
    std::string text;
    uint8_t fill;
    uint8_t width;
    std::string expected;
  };
  // The last rows sit at the limits: width 255 fills an empty text completely, and width 254 takes
  // one character off a full one.
  const Case cases[] = {
      {"abc", '.', 5, "abc.."},
      {"abc", '.', 2, "ab"},
      {"abc", '.', 3, "abc"},
      {"abc", '.', 0, ""},
      {"", 254, 4, std::string(4, '\xFE')},
      {"", 254, 0, ""},
      {"", ' ', 255, std::string(255, ' ')},
      {std::string(255, 'x'), ' ', 254, std::string(254, 'x')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "\"" << c.text << "\" fill " << int(c.fill) << " width " << int(c.width));
    EXPECT_EQ(FromText(PadText(MakeText(c.text), c.fill, c.width)), c.expected);
  }
}

TEST(TextHelpersTest, UpperTextChangesOnlyLowerCaseLetters) {
  struct Case {
    std::string text;
    std::string expected;
  };
  // The row of codes above 127 must come back unchanged, since they lie outside a-z when compared
  // as unsigned bytes.
  const Case cases[] = {
      {"abc xyz", "ABC XYZ"},
      {"c:\\temp\\zev-info.exe", "C:\\TEMP\\ZEV-INFO.EXE"},
      {"MiXeD 09", "MIXED 09"},
      // Neighbours of the two ranges: @ [ ` {
      {"@[`{", "@[`{"},
      {"\x81\xA0\xE1\xFF", "\x81\xA0\xE1\xFF"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "\"" << c.text << "\"");
    EXPECT_EQ(FromText(UpperText(MakeText(c.text))), c.expected);
  }
}

TEST(TextHelpersTest, NumberTextIsPlainDecimal) {
  struct Case {
    int32_t value;
    const char* expected;
  };
  // The last value is the lowest int32_t, written as a subtraction; its magnitude 2147483648 does
  // not fit an int32_t.
  const Case cases[] = {
      {0, "0"},
      {7, "7"},
      {100, "100"},
      {-1, "-1"},
      {-305, "-305"},
      {2147483647, "2147483647"},
      {-2147483647 - 1, "-2147483648"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "value " << c.value);
    EXPECT_EQ(FromText(NumberText(c.value)), c.expected);
  }
}

}  // namespace
