/*
 * Checks the word decoder on its own, then the whole file conversion in a temporary directory. The
 * decoder is held against a table of fixed values and against a slow reference loop, and that same
 * loop supplies the expected bytes for the file tests. Conversions expected to end in a run-time
 * error go through RunInChild, so the test can still inspect which files were left.
 */
#include "unpack/word_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/unpack_fixture.h"

namespace {

using namespace unpack_test;

// The definition itself: subtract 255 while above 255, keep the low byte.
uint8_t ReferenceDecode(uint16_t stored) {
  // The signed cast makes words from 32768 up negative, so the loop skips them: 65535 becomes -1,
  // whose low byte is 255.
  int v = static_cast<int16_t>(stored);
  while (v > 255) v -= 255;
  return static_cast<uint8_t>(v & 0xFF);
}

// Low byte first, the order ConvertWordStream reassembles: 511 is written as FF 01.
std::string WordsOf(const std::vector<uint16_t>& words) {
  std::string bytes;
  for (uint16_t w : words) {
    bytes += static_cast<char>(w & 0xFF);
    bytes += static_cast<char>(w >> 8);
  }
  return bytes;
}

TEST(DecodeWordTest, DecodesTheStoredWords) {
  struct Case {
    uint16_t stored;
    uint8_t byte;
  };
  // For 1000, 999 mod 255 is 234, plus 1 gives 235; multiples of 255 such as 510 must give 255,
  // not 0.
  std::vector<Case> cases = {{0, 0},      {256, 1},   {257, 2},   {510, 255}, {511, 1},
                             {765, 255},  {766, 1},   {1000, 235}, {32767, 127}, {32768, 0},
                             {32769, 1},  {65280, 0}, {65535, 255}};
  for (int v = 1; v <= 255; ++v) cases.push_back({static_cast<uint16_t>(v), static_cast<uint8_t>(v)});
  for (const Case& c : cases) {
    SCOPED_TRACE("stored word " + std::to_string(c.stored));
    EXPECT_EQ(DecodeWord(static_cast<int16_t>(c.stored)), c.byte);
  }
}

TEST(DecodeWordTest, AgreesWithRepeatedSubtractionForEveryWord) {
  // The counter is wider than 16 bits because a uint16_t would wrap to 0 and never end the loop.
  for (uint32_t stored = 0; stored <= 0xFFFF; ++stored) {
    const uint8_t got = DecodeWord(static_cast<int16_t>(static_cast<uint16_t>(stored)));
    if (got != ReferenceDecode(static_cast<uint16_t>(stored))) {
      ADD_FAILURE() << "stored word " << stored << " gives " << int{got};
      return;
    }
  }
}

class WordStreamTest : public TempDirTest {};

// Source lengths around the 2048-word block, odd ones included.
TEST_F(WordStreamTest, ConvertsSourcesOfEveryLength) {
  // 4096 bytes fill one block exactly; 4095 and 4097 leave an odd last byte that yields no output.
  const size_t lengths[] = {0, 1, 2, 4095, 4096, 4097, 8192, 12289};
  for (size_t length : lengths) {
    SCOPED_TRACE("source of " + std::to_string(length) + " bytes");
    const std::string source = Pattern(length, static_cast<uint32_t>(length));
    WriteHostFile(dir_ / "DATA.BI_", source);
    std::string expected;
    for (size_t k = 0; k + 1 < length; k += 2)
      expected += static_cast<char>(
          ReferenceDecode(static_cast<uint16_t>(static_cast<uint8_t>(source[k]) | static_cast<uint8_t>(source[k + 1]) << 8)));

    ConvertWordStream(MakeText("DATA.BI_"), MakeText("DATA.BIC"));

    EXPECT_EQ(ReadHostFile(dir_ / "DATA.BIC"), expected);
    // The only entry being the target shows that both the source and TEMPUNP.TMP are gone.
    EXPECT_EQ(TreeListing(dir_), (std::map<std::string, long long>{{"DATA.BIC", static_cast<long long>(length / 2)}}));
    fs::remove(dir_ / "DATA.BIC");
  }
}

TEST_F(WordStreamTest, EmptiesAConversionFileLeftFromBefore) {
  // Longer than the three-byte result, so leftover content would show up in the target.
  WriteHostFile(dir_ / "TEMPUNP.TMP", std::string(5000, 'x'));
  WriteHostFile(dir_ / "SMALL.TX_", WordsOf({72, 511, 1000}));

  ConvertWordStream(MakeText("SMALL.TX_"), MakeText("SMALL.TXC"));

  EXPECT_EQ(ReadHostFile(dir_ / "SMALL.TXC"), std::string("H\x01\xEB", 3));
  EXPECT_FALSE(fs::exists(dir_ / "TEMPUNP.TMP"));
}

TEST_F(WordStreamTest, ExistingTargetStopsWithBothFilesLeft) {
  const std::string stored = WordsOf({65, 256, 510});
  WriteHostFile(dir_ / "NOTES.DO_", stored);
  WriteHostFile(dir_ / "NOTES.DOC", "keep me");

  // The rename comes before the source is erased, so a stop there keeps the source and the
  // finished TEMPUNP.TMP.
  const ChildResult result = RunInChild([] { ConvertWordStream(MakeText("NOTES.DO_"), MakeText("NOTES.DOC")); });

  ExpectRunErrorStop(result, 5);
  EXPECT_EQ(ReadHostFile(dir_ / "NOTES.DO_"), stored);
  EXPECT_EQ(ReadHostFile(dir_ / "TEMPUNP.TMP"), std::string("A\x01\xFF", 3));
  EXPECT_EQ(ReadHostFile(dir_ / "NOTES.DOC"), "keep me");
}

// The source is opened before the conversion file is created, hence the empty directory.
TEST_F(WordStreamTest, MissingSourceStopsBeforeAnythingIsWritten) {
  const ChildResult result = RunInChild([] { ConvertWordStream(MakeText("GONE.DO_"), MakeText("GONE.DOC")); });

  ExpectRunErrorStop(result, 2);
  EXPECT_TRUE(fs::is_empty(dir_));
}

}  // namespace
