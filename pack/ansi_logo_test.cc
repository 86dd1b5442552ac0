/*
 * Checks logo loading from both ends: ScreenFromAnsi and WithoutSauce on bytes in memory,
 * LoadLogoFile on files written to a temporary directory or taken from the test data. Several
 * tests are tables of cases run in a loop, with SCOPED_TRACE naming the case in a failure. Cells
 * are addressed by column and row counted from 1, as the cursor codes count them, and Sauce builds
 * the records that go behind the contents.
 */
#include "pack/ansi_logo.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "pack/refusal.h"
#include "tests/support/pack_fixture.h"

namespace {

// The span points into text, so the string must live as long as the result is used; the callers
// pass members of case tables, which do.
std::span<const uint8_t> Bytes(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Column first, then row, unlike the order in a cursor sequence. Column 1 of row 2 is byte (80 +
// 0) * 2 = 160.
uint8_t CharacterAt(const ScreenImage& screen, int column, int row) {
  return screen[((row - 1) * 80 + column - 1) * 2];
}
uint8_t AttributeAt(const ScreenImage& screen, int column, int row) {
  return screen[((row - 1) * 80 + column - 1) * 2 + 1];
}

// A 128-byte record with just the fields the loader reads: signature, data type at 94 and comment
// count at 104. The rest stays zero.
std::string Sauce(uint8_t dataType, uint8_t comments) {
  std::string record(128, '\0');
  record.replace(0, 7, "SAUCE00");
  record[94] = static_cast<char>(dataType);
  record[104] = static_cast<char>(comments);
  return record;
}

const std::string E = "\x1b[";

TEST(AnsiLogo, TheFixtureBecomesTheScreenPlacedByHand) {
  const fs::path data = fs::path(ZEV_PACK_TESTDATA);
  ScreenImage screen = LoadLogoFile(data / "logo.ans", "--logo");
  std::vector<uint8_t> expected = ReadBytes(data / "logo.bin");
  // Stops the test on a size difference, since the loop indexes expected by the size of screen.
  ASSERT_EQ(expected.size(), screen.size());
  for (size_t i = 0; i < screen.size(); i += 2) {
    SCOPED_TRACE("column " + std::to_string(i / 2 % 80 + 1) + ", row " + std::to_string(i / 160 + 1));
    EXPECT_EQ(screen[i], expected[i]) << "character";
    EXPECT_EQ(screen[i + 1], expected[i + 1]) << "attribute";
  }
}

struct Cell {
  int column;
  int row;
  uint8_t character;
  uint8_t attribute;
};

TEST(AnsiLogo, DrawsEachCodeAsAnsiSysDid) {
  struct Case {
    std::string art;
    std::vector<Cell> cells;
  };
  // Each case draws on a fresh screen and checks only the cells that tell. From column 76 the
  // first tab stops at column 80 and the second stays there. In "1;31;;32m" the empty parameter
  // resets bold, so x is 02h and not 0Ah. After "44m" an erase leaves 17h in the cells, and "0m"
  // affects only what is drawn later. A line feed within a sequence drops the sequence and still
  // moves down.
  const Case cases[] = {
      {"A", {{1, 1, 'A', 0x07}, {2, 1, ' ', 0x07}}},
      {std::string(80, 'a') + "b", {{80, 1, 'a', 0x07}, {1, 2, 'b', 0x07}}},
      {std::string(80, 'a') + "\r\nb", {{1, 2, 'b', 0x07}, {1, 3, ' ', 0x07}}},
      {"ab\ncd", {{1, 2, 'c', 0x07}, {3, 1, ' ', 0x07}}},
      {"abc\rX", {{1, 1, 'X', 0x07}, {2, 1, 'b', 0x07}}},
      {"\tT", {{9, 1, 'T', 0x07}}},
      {E + "1;76H\t\tT", {{80, 1, 'T', 0x07}}},
      {E + "3;4HA" + E + "AB" + E + "2BC", {{4, 3, 'A', 0x07}, {5, 2, 'B', 0x07}, {6, 4, 'C', 0x07}}},
      {E + "5CA" + E + "3DB", {{6, 1, 'A', 0x07}, {4, 1, 'B', 0x07}}},
      {E + "AU" + E + "99DL" + E + "99CR", {{1, 1, 'L', 0x07}, {2, 1, ' ', 0x07}, {80, 1, 'R', 0x07}}},
      {E + "2;3fF" + E + "HH" + E + ";5HG", {{3, 2, 'F', 0x07}, {1, 1, 'H', 0x07}, {5, 1, 'G', 0x07}}},
      {E + "30;90HZ", {{80, 25, 'Z', 0x07}}},
      {E + "2;2Hs" + E + "s" + E + "9;9Hx" + E + "uu", {{3, 2, 'u', 0x07}, {9, 9, 'x', 0x07}}},
      {E + "44mab" + E + "2J" + E + "0mc", {{1, 1, 'c', 0x07}, {2, 1, ' ', 0x17}, {80, 25, ' ', 0x17}}},
      {"abcdef" + E + "1;3H" + E + "41m" + E + "K",
       {{2, 1, 'b', 0x07}, {3, 1, ' ', 0x47}, {80, 1, ' ', 0x47}, {1, 2, ' ', 0x07}}},
      {E + "31mr" + E + "1mR" + E + "22mr" + E + "39md", {{1, 1, 'r', 0x04}, {2, 1, 'R', 0x0C}, {3, 1, 'r', 0x04},
                                                          {4, 1, 'd', 0x07}}},
      {E + "32;45mg" + E + "49mb" + E + "mn", {{1, 1, 'g', 0x52}, {2, 1, 'b', 0x02}, {3, 1, 'n', 0x07}}},
      {E + "33;5my" + E + "25mn", {{1, 1, 'y', 0x86}, {2, 1, 'n', 0x06}}},
      {E + "34;46;7mv" + E + "1mV" + E + "27mn", {{1, 1, 'v', 0x13}, {2, 1, 'V', 0x1B}, {3, 1, 'n', 0x39}}},
      {E + "35;36;37;30;47mk", {{1, 1, 'k', 0x70}}},
      {E + "1;31;;32mx", {{1, 1, 'x', 0x02}}},
      {"\x01\x08\x7F\xFE", {{1, 1, 0x01, 0x07}, {2, 1, 0x08, 0x07}, {3, 1, 0x7F, 0x07}, {4, 1, 0xFE, 0x07}}},
      {"a\x1b" "b", {{1, 1, 'a', 0x07}, {2, 1, 'b', 0x07}}},
      {E + "?7hA" + E + "=1mB", {{1, 1, 'A', 0x07}, {2, 1, 'B', 0x07}}},
      {E + "5\nZ", {{1, 2, 'Z', 0x07}}},
      {E + "0;5xA", {{1, 1, 'A', 0x07}}},
      {"ab\x1a" "cd", {{2, 1, 'b', 0x07}, {3, 1, ' ', 0x07}}},
      {E + "25;1H\nlost" + E + "1;1Hkept", {{1, 1, 'k', 0x07}, {1, 25, ' ', 0x07}}},
      {std::string(25, '\n') + std::string(30, '\n') + "x", {{1, 25, ' ', 0x07}}},
      {E + "99999999999999999999Cx", {{80, 1, 'x', 0x07}}},
      {E, {{1, 1, ' ', 0x07}}},
  };
  for (const Case& c : cases) {
    // PrintToString escapes the control bytes, which would otherwise reach the terminal as they
    // are.
    SCOPED_TRACE("art " + testing::PrintToString(c.art));
    ScreenImage screen = ScreenFromAnsi(Bytes(c.art));
    for (const Cell& cell : c.cells) {
      SCOPED_TRACE("column " + std::to_string(cell.column) + ", row " + std::to_string(cell.row));
      EXPECT_EQ(CharacterAt(screen, cell.column, cell.row), cell.character);
      EXPECT_EQ(AttributeAt(screen, cell.column, cell.row), cell.attribute);
    }
  }
}

TEST(AnsiLogo, LeavesASauceRecordAndItsCommentsOut) {
  const std::string line(64, 'c');
  const std::string comment = "COMNT" + line;
  struct Case {
    std::string bytes;
    std::string kept;
  };
  // With a count of 2 and a single line the block would need 133 bytes, but only 72 lie before the
  // record, so nothing is cut. The record short of one byte is not recognised, because 128 bytes
  // from the end the data begins with t. A record alone leaves nothing, and no SUB is looked for
  // in front of it.
  const Case cases[] = {
      {"art" + Sauce(1, 0), "art"},
      {"art\x1a" + Sauce(1, 0), "art"},
      {"art\x1a" + comment + Sauce(1, 1), "art"},
      {"art" + comment + line + Sauce(1, 2), "art"},
      // A comment count that the block does not match leaves the block as art.
      {"art" + comment + Sauce(1, 2), "art" + comment},
      {"art" + Sauce(1, 0).substr(0, 127), "art" + Sauce(1, 0).substr(0, 127)},
      {"art", "art"},
      {Sauce(1, 0), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("bytes " + testing::PrintToString(c.bytes));
    std::span<const uint8_t> kept = WithoutSauce(Bytes(c.bytes));
    EXPECT_EQ(std::string(kept.begin(), kept.end()), c.kept);
  }
}

// Were the record drawn as text, its S would stand in column 3, where a space is expected.
TEST(AnsiLogo, ArtWithoutSubStopsBeforeItsSauceRecord) {
  TemporaryDirectory dir;
  WriteFile(dir / "nosub.ans", "ok" + Sauce(1, 0));
  ScreenImage screen = LoadLogoFile(dir / "nosub.ans", "--logo");
  EXPECT_EQ(CharacterAt(screen, 2, 1), 'k');
  EXPECT_EQ(CharacterAt(screen, 3, 1), ' ');
}

TEST(AnsiLogo, TellsTheKindOfFileByExtensionThenContent) {
  TemporaryDirectory dir;
  std::string screenImage;
  for (int i = 0; i < 2000; ++i) screenImage += std::string("Q\x1e", 2);
  // A screen image whose bytes happen to spell an escape sequence stays a screen image.
  std::string escapeCells = screenImage;
  // ESC and [ become the character and attribute of the first cell; the length stays 4000.
  escapeCells.replace(0, 2, "\x1b[");
  const std::string art = E + "1;31mQ";
  struct Case {
    std::string name;
    std::string contents;
    uint8_t firstCharacter;
    uint8_t firstAttribute;
  };
  // ".bin4000" is not ".bin", so that file and the others without a known extension are judged by
  // record and content. An empty .ans file is art that draws nothing, so it gives the blank
  // screen.
  const Case cases[] = {
      {"screen.bin", screenImage, 'Q', 0x1E},
      {"SCREEN.BIN", escapeCells, 0x1B, '['},
      {"sauce.bin", screenImage + "\x1a" + Sauce(5, 0), 'Q', 0x1E},
      {"art.ans", art, 'Q', 0x0C},
      {"ART.ANS", art + "\x1a" + Sauce(1, 0), 'Q', 0x0C},
      {"shortart.ans", "", ' ', 0x07},
      {"screen", screenImage, 'Q', 0x1E},
      {"escapes.bin4000", escapeCells, 0x1B, '['},
      {"art.txt", art, 'Q', 0x0C},
      {"saucebin.dat", screenImage + Sauce(5, 0), 'Q', 0x1E},
      {"sauceart.dat", "Q" + Sauce(1, 0), 'Q', 0x07},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(dir / c.name, c.contents);
    ScreenImage screen = LoadLogoFile(dir / c.name, "--logo");
    EXPECT_EQ(CharacterAt(screen, 1, 1), c.firstCharacter);
    EXPECT_EQ(AttributeAt(screen, 1, 1), c.firstAttribute);
  }
}

TEST(AnsiLogo, RefusesWhatIsNeitherAScreenNorArtNamingTheFile) {
  TemporaryDirectory dir;
  std::string screenImage(4000, 'x');
  struct Case {
    std::string name;
    // Without a value no file is written, unlike an empty string, which makes a file of 0 bytes.
    std::optional<std::string> contents;
    std::string message;
  };
  const Case cases[] = {
      {"small.bin", std::string(3999, 'x'), "is 3999 bytes; a logo is an 80x25 text screen of exactly 4000 bytes"},
      {"big.BIN", screenImage + "x", "is 4001 bytes"},
      {"empty.bin", "", "is 0 bytes"},
      {"missing.bin", std::nullopt, "is not a readable file"},
      {"plain.txt", "just some words\r\n", "is neither a 4000-byte screen image nor ANSI art (it is 17 bytes"},
      {"image.png", "\x89PNG\r\n\x1a\n", "is neither"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.contents) WriteFile(dir / c.name, *c.contents);
    std::string what = "--logo \"" + (dir / c.name).string() + "\"";
    try {
      LoadLogoFile(dir / c.name, what);
      ADD_FAILURE() << "accepted";
    } catch (const Refusal& refusal) {
      std::string message = refusal.what();
      EXPECT_EQ(message.rfind(what, 0), 0u) << message;
      EXPECT_NE(message.find(c.message), std::string::npos) << message;
    }
  }
  fs::create_directory(dir / "dir.ans");
  // The extension alone does not help: ReadWhole refuses anything but a regular file before the
  // extension is looked at.
  EXPECT_THROW(LoadLogoFile(dir / "dir.ans", "--logo"), Refusal);
}

}  // namespace
