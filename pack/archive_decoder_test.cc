/*
 * Checks that ArchiveDecoder gives back the original bytes of stored and deflate archives and
 * throws the expected fault for damaged ones. The fixture's Decode writes an archive behind filler
 * into a temporary file and collects the pieces or the fault; one table of cases varies either the
 * archive's bytes or the layout describing them.
 */
#include "pack/archive_decoder.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>
#include <random>

#include "platform/crc32.h"
#include "tests/support/common.h"
#include "tests/support/raw_deflate.h"

namespace {

using Bytes = std::vector<uint8_t>;
using test_support::RawDeflate;
using test_support::TemporaryDirectory;

// The fixed seed gives the same bytes on every run. About one byte in four is random and the rest
// repeat a text, so the stream has both matches and literals to decode.
Bytes Sample(size_t size) {
  std::mt19937 random(5);
  Bytes out(size);
  for (size_t i = 0; i < size; ++i) out[i] = random() % 4 == 0 ? static_cast<uint8_t>(random()) : "archive "[i % 8];
  return out;
}

class ArchiveDecoderTest : public ::testing::Test {
 protected:
  TemporaryDirectory dir;
  static constexpr uint64_t kOffset = 1000;

  // The archive's bytes behind kOffset bytes of something else, and what the
  // decoder makes of them, or the fault it throws.
  struct Result {
    // After a fault these are the pieces handed out before it.
    Bytes bytes;
    bool faulted = false;
    ArchiveDecodeError::Fault fault{};
  };
  Result Decode(const Bytes& archive, const ArchiveLayout& layout) {
    const auto path = dir.path() / "installer";
    Bytes file = archive;
    // The filler makes a decoder that ignored the offset read wrong bytes.
    file.insert(file.begin(), kOffset, 0x55);
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // InstallerFile opens the path.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    InstallerFile installer(path);
    Result result;
    try {
      ArchiveDecoder decoder(installer, layout);
      for (std::span<const uint8_t> piece = decoder.Next(); !piece.empty(); piece = decoder.Next())
        result.bytes.insert(result.bytes.end(), piece.begin(), piece.end());
    } catch (const ArchiveDecodeError& e) {
      result.faulted = true;
      result.fault = e.fault;
    }
    return result;
  }
};

TEST_F(ArchiveDecoderTest, DecodesAndChecksAsTheInstallerDoes) {
  const Bytes data = Sample(3'000'000);  // long enough for the CRC-32 to be summed beside the inflater
  const Bytes stream = RawDeflate(data, 1, 15);
  const uint32_t crc = UpdateCrc32(0, data.data(), static_cast<uint32_t>(data.size()));
  const uint32_t size = static_cast<uint32_t>(data.size());
  const uint32_t stored = static_cast<uint32_t>(stream.size());
  // The first block's type made 3.
  Bytes reserved = stream;
  // Bit 0 of a deflate block is its final flag and bits 1 and 2 are its type, so 0x06 sets both
  // type bits and leaves the flag alone.
  reserved[0] |= 0x06;
  using Fault = ArchiveDecodeError::Fault;
  struct Case {
    const char* what;
    Bytes archive;
    ArchiveLayout layout;
    bool faulted;
    Fault fault;
  };
  // Where the fault arises decides its kind. A stored size one too small still reads well, so the
  // inflater runs out of input: kDamaged, not kCutShort. A decoded size one too small is refused
  // by the inflater as kDamaged, while one too large lets the stream end normally and fails in
  // Finish as kWrongSize.
  const Case cases[] = {
      {"deflate", stream, {kOffset, stored, size, crc, 1, 15}, false, {}},
      {"deflate with bytes after it", [&] {
         // The added byte lies beyond the stored size, so Refill never reads it.
         Bytes b = stream;
         b.push_back(0);
         return b;
       }(),
       {kOffset, stored, size, crc, 1, 15}, false, {}},
      {"stored", data, {kOffset, size, size, crc, 0, 0}, false, {}},
      {"deflate cut short", Bytes(stream.begin(), stream.end() - 1), {kOffset, stored, size, crc, 1, 15}, true,
       Fault::kCutShort},
      {"stored cut short", Bytes(data.begin(), data.end() - 1), {kOffset, size, size, crc, 0, 0}, true,
       Fault::kCutShort},
      {"a block of type 3", reserved, {kOffset, stored, size, crc, 1, 15}, true, Fault::kDamaged},
      {"the stream said shorter than it is", stream, {kOffset, stored - 1, size, crc, 1, 15}, true, Fault::kDamaged},
      {"more bytes than the block says", stream, {kOffset, stored, size - 1, crc, 1, 15}, true, Fault::kDamaged},
      {"fewer bytes than the block says", stream, {kOffset, stored, size + 1, crc, 1, 15}, true, Fault::kWrongSize},
      {"another CRC", stream, {kOffset, stored, size, crc ^ 1, 1, 15}, true, Fault::kWrongCrc},
      {"window bits 16", stream, {kOffset, stored, size, crc, 1, 16}, true, Fault::kUnknownCodec},
      {"codec 2", stream, {kOffset, stored, size, crc, 2, 15}, true, Fault::kUnknownCodec},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Result r = Decode(c.archive, c.layout);
    EXPECT_EQ(r.faulted, c.faulted);
    if (c.faulted) EXPECT_EQ(r.fault, c.fault);
    else EXPECT_TRUE(r.bytes == data);
  }
}

}  // namespace
