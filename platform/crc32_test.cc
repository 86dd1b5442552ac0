#include "platform/crc32.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/common.h"

namespace {

// The definition, one bit at a time, to hold the table and folding paths to.
uint32_t BitwiseCrc(const std::string& bytes) {
  uint32_t r = 0xFFFFFFFF;
  for (unsigned char c : bytes) {
    r ^= c;
    for (int bit = 0; bit < 8; ++bit) r = (r >> 1) ^ ((r & 1) != 0 ? 0xEDB88320 : 0);
  }
  return ~r;
}

uint32_t Crc(const std::string& bytes) {
  return UpdateCrc32(0, bytes.data(), static_cast<uint32_t>(bytes.size()));
}

TEST(Crc32, KnownValues) {
  EXPECT_EQ(Crc(""), 0u);
  EXPECT_EQ(Crc("a"), 0xE8B7BE43u);
  EXPECT_EQ(Crc("123456789"), 0xCBF43926u);
  EXPECT_EQ(Crc(std::string(32, '\0')), 0x190A55ADu);
}

// Every way this CPU has (tables, 128-bit and 256-bit folding), at every length
// around their 16-, 64- and 128-byte steps, from every alignment, against the
// bitwise definition.
TEST(Crc32, AgreesWithTheDefinitionAtEveryLengthAndAlignment) {
  const std::string data = test_support::Pattern(4096 + 64, 7);
  const Crc32Method chosen = Crc32Way;
  for (Crc32Method method : {Crc32Method::kTables, Crc32Method::kFold128, Crc32Method::kFold256}) {
    if (method > FastestCrc32Method()) continue;
    Crc32Way = method;
    for (size_t offset = 0; offset < 16; ++offset) {
      for (size_t length : {0, 1, 7, 8, 15, 16, 17, 63, 64, 65, 79, 80, 127, 128, 129, 143, 144, 191, 192, 193, 255,
                            256, 257, 1000, 2047, 2048, 4096}) {
        SCOPED_TRACE("method " + std::to_string(static_cast<int>(method)) + ", offset " + std::to_string(offset) +
                     ", length " + std::to_string(length));
        const std::string part = data.substr(offset, length);
        ASSERT_EQ(Crc(part), BitwiseCrc(part));
      }
    }
  }
  Crc32Way = chosen;
}

TEST(Crc32, GoesOnFromThePreviousValue) {
  const std::string data = test_support::Pattern(10000, 3);
  for (size_t cut : {0, 1, 64, 100, 2048, 9999, 10000}) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    const uint32_t first = Crc(data.substr(0, cut));
    EXPECT_EQ(UpdateCrc32(first, data.data() + cut, static_cast<uint32_t>(data.size() - cut)), BitwiseCrc(data));
  }
}

}  // namespace
