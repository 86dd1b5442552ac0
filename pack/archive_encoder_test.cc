/*
 * Checks the encoder's output against zlib and against itself. Encode feeds a Sample to an
 * ArchiveEncoder in pieces and gathers what it emits; ZlibInflate then decodes that independently,
 * so a mistake in the encoder cannot cancel itself out. Sample depends on size and seed alone, so
 * a failing case can be repeated from its trace.
 */
#include "pack/archive_encoder.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include "unpack/package_layout.h"

namespace {

using Bytes = std::vector<uint8_t>;

// What zlib makes of a raw deflate stream, and whether it ended exactly at its last byte.
struct Inflated {
  bool whole = false;
  Bytes bytes;
};

Inflated ZlibInflate(const Bytes& stream) {
  z_stream z{};
  // Negative window bits make zlib expect raw deflate data, without header or checksum, over a
  // window of 2^15 bytes.
  EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
  Inflated out;
  Bytes buffer(1 << 16);
  z.next_in = const_cast<uint8_t*>(stream.data());
  z.avail_in = static_cast<uInt>(stream.size());
  int result = Z_OK;
  // A truncated stream ends the loop too: when inflate can make no progress it returns
  // Z_BUF_ERROR, and whole comes out false.
  while (result == Z_OK) {
    z.next_out = buffer.data();
    z.avail_out = static_cast<uInt>(buffer.size());
    result = inflate(&z, Z_NO_FLUSH);
    out.bytes.insert(out.bytes.end(), buffer.data(), buffer.data() + (buffer.size() - z.avail_out));
  }
  out.whole = result == Z_STREAM_END && z.avail_in == 0;
  inflateEnd(&z);
  return out;
}

// Text-like bytes with runs and repeats, and a random stretch, so blocks of every
// kind and length occur.
Bytes Sample(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  Bytes out(size);
  const std::string words = "the installer unpacks every entry of its archive ";
  // Of each 2100 bytes the last 700 are random. In the others, steps of 7 through the 49
  // characters repeat after 7 bytes, until i / 97 shifts the start by one.
  for (size_t i = 0; i < size; ++i)
    out[i] = (i / 700) % 3 == 2 ? static_cast<uint8_t>(random()) : static_cast<uint8_t>(words[(i * 7 + i / 97) % words.size()]);
  return out;
}

Bytes Encode(uint8_t codec, const Bytes& input, size_t chunkBytes, size_t pieceBytes, uint64_t* stored = nullptr) {
  Bytes out;
  ArchiveEncoder encoder(
      codec, [&](const uint8_t* bytes, size_t count) { out.insert(out.end(), bytes, bytes + count); }, chunkBytes);
  // pieceBytes must not be 0, or the loop would not advance. Empty input makes no Add call, so
  // Finish alone must complete the stream.
  for (size_t at = 0; at < input.size(); at += pieceBytes)
    encoder.Add(input.data() + at, std::min(pieceBytes, input.size() - at));
  encoder.Finish();
  if (stored) *stored = encoder.StoredBytes();
  return out;
}

TEST(ArchiveEncoder, ChunksJoinIntoOneStreamThatDecodesToTheInput) {
  // Chunk streams end at every bit of a byte; each join must hold wherever it falls.
  for (size_t chunk : {size_t{1000}, size_t{4096}, size_t{65536}}) {
    for (size_t size : {size_t{0}, size_t{1}, chunk - 1, chunk, chunk + 1, 3 * chunk, 7 * chunk + 333}) {
      for (unsigned seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE("chunks of " + std::to_string(chunk) + ", " + std::to_string(size) + " bytes, seed " +
                     std::to_string(seed));
        const Bytes input = Sample(size, seed);
        uint64_t stored = 0;
        // 777 divides none of the chunk sizes, so pieces straddle chunk borders: with 1000, the
        // second piece gives 223 bytes to the first chunk and 554 to the next.
        const Bytes stream = Encode(kDeflateCodec, input, chunk, 777, &stored);
        EXPECT_EQ(stored, stream.size());
        const Inflated decoded = ZlibInflate(stream);
        EXPECT_TRUE(decoded.whole);
        EXPECT_TRUE(decoded.bytes == input);
      }
    }
  }
}

TEST(ArchiveEncoder, TheStreamDoesNotDependOnHowTheInputArrives) {
  const Bytes input = Sample(50000, 9);
  const Bytes whole = Encode(kDeflateCodec, input, 8192, input.size());
  for (size_t piece : {size_t{1}, size_t{100}, size_t{8192}, size_t{8193}}) {
    SCOPED_TRACE(piece);
    EXPECT_TRUE(Encode(kDeflateCodec, input, 8192, piece) == whole);
  }
}

TEST(ArchiveEncoder, StoredIsTheInputItself) {
  const Bytes input = Sample(20000, 3);
  uint64_t stored = 0;
  EXPECT_TRUE(Encode(kStoredCodec, input, 1000, 333, &stored) == input);
  EXPECT_EQ(stored, input.size());
}

}  // namespace
