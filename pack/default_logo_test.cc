/*
 * Checks the built-in logo, a text screen of character and attribute bytes, cell by cell: the
 * lamps and their labels, the marks of the message lines, and the areas that must be blank. The
 * two readers below take columns and rows counted from 1.
 */
#include "pack/default_logo.h"

#include <gtest/gtest.h>

#include <string>

#include "screen/layout.h"
namespace {

// Cells lie row by row, two bytes each: column 45 of row 14 is at (13 * 80 + 44) * 2 = 2168, its
// attribute at 2169.
uint8_t CharacterAt(int column, int row) { return kDefaultLogoImage[((row - 1) * 80 + (column - 1)) * 2]; }
uint8_t AttributeAt(int column, int row) { return kDefaultLogoImage[((row - 1) * 80 + (column - 1)) * 2 + 1]; }

TEST(DefaultLogo, HoldsTheSixLampsWithTheirLabels) {
  for (const LampPlace& place : kLamps) {
    const std::string label = place.label;
    SCOPED_TRACE(label);
    // In code page 437, 254 is a small square; attribute 0x04 is red on black.
    EXPECT_EQ(CharacterAt(place.column, place.row), 254);
    EXPECT_EQ(AttributeAt(place.column, place.row), 0x04);
    for (size_t i = 0; i < label.size(); ++i) {
      int column = place.column + kLampLabelGap + static_cast<int>(i);
      EXPECT_EQ(CharacterAt(column, place.row), static_cast<uint8_t>(place.label[i])) << "column " << column;
      EXPECT_EQ(AttributeAt(column, place.row), 0x05) << "column " << column;
    }
  }
}

TEST(DefaultLogo, MarksEveryLineOfTheMessageWindow) {
  for (int row = 14; row <= 18; ++row) {
    SCOPED_TRACE("row " + std::to_string(row));
    EXPECT_EQ(CharacterAt(45, row), '>');
    EXPECT_EQ(AttributeAt(45, row), 0x04);
  }
}

TEST(DefaultLogo, LeavesTheInstallersAreasBlankWhiteOnBlack) {
  struct Area {
    int row;
    int firstColumn;
  };
  // The message rows start at column 46, right behind the '>' marks.
  const Area areas[] = {{7, 36}, {8, 36}, {9, 36}, {14, 46}, {15, 46}, {16, 46}, {17, 46}, {18, 46}};
  for (const Area& area : areas) {
    for (int column = area.firstColumn; column <= 80; ++column) {
      SCOPED_TRACE("column " + std::to_string(column) + ", row " + std::to_string(area.row));
      EXPECT_EQ(CharacterAt(column, area.row), ' ');
      EXPECT_EQ(AttributeAt(column, area.row), 0x0F);
    }
  }
}

}  // namespace
