/*
 * Checks the inflater against zlib and against streams built bit by bit. The decoding tests go
 * through RunInflater, which lends input piece by piece, collects the buffers handed out and
 * returns the final status with the bytes. Sound streams come from RawDeflate and must decode to
 * the data they were made of; BitWriter, PutFixedLiteral and DynamicHeader build the special ones,
 * such as matches at the window's edge and damaged headers. Where a stream is arbitrary,
 * ZlibInflate tells whether it should be taken. Random data comes from fixed seeds, so a failure
 * repeats.
 */
#include "unpack/inflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "platform/history.h"
#include "tests/support/raw_deflate.h"

namespace {

using Bytes = std::vector<uint8_t>;
using test_support::RawDeflate;

// After a refusal, bytes lacks whatever was still in the output buffer, so it is worth comparing
// only when status is kInflateDone.
struct Outcome {
  InflateStatus status;
  Bytes bytes;
};

// Runs the inflater as the separation does: input lent in pieces of at most
// inputPiece bytes (what is left unread moved to the front first), output taken
// out of a buffer of outputSize.
Outcome RunInflater(const Bytes& stream, uint8_t windowBits, uint32_t limit, size_t inputPiece = 2048,
                    uint16_t outputSize = 2048) {
  // This status stands if the loop below uses up its rounds, so a run without progress ends as
  // kInflateNeedInput, neither done nor a refusal, instead of hanging.
  Outcome result{kInflateNeedInput, {}};
  // One inflater serves every run and still holds the previous stream's state here. StartInflate
  // zeroes the fields from put up to the tables; with fixedTables cleared, leftover table contents
  // are not taken for the fixed code.
  static Inflater z;
  // BlockStart asks for input while it has fewer than kInflateInputReserve bytes and more are to
  // come. A smaller buffer would already be full at that point, so nothing could be added and the
  // loop would make no progress.
  Bytes input(std::max<size_t>(inputPiece, kInflateInputReserve));
  Bytes output(outputSize);
  if (!OpenHistory(windowBits) || !StartInflate(z, windowBits, limit)) ADD_FAILURE() << "no start";
  size_t given = 0;
  size_t held = 0;
  // The first call sees no input. Unless the stream is empty it answers kInflateNeedInput, and the
  // branch below then loads the first piece; an empty stream is marked last at once and so ends
  // early.
  z.next = z.end = input.data();
  z.last = stream.empty();
  z.output = output.data();
  z.outputSize = outputSize;
  for (int rounds = 0; rounds < 10'000'000; ++rounds) {
    const InflateStatus status = Inflate(z);
    if (status == kInflateNeedInput) {
      // Unread bytes must stay in front of the new ones, since the inflater may stop in the middle
      // of a block with up to 319 of them left. Bits already pulled into its bit buffer are past
      // next and are not lent again.
      held = static_cast<size_t>(z.end - z.next);
      std::copy(z.next, z.end, input.begin());
      const size_t more = std::min(input.size() - held, stream.size() - given);
      std::copy_n(stream.begin() + static_cast<ptrdiff_t>(given), more, input.begin() + static_cast<ptrdiff_t>(held));
      given += more;
      z.next = input.data();
      z.end = input.data() + held + more;
      // Set together with the final piece: from here on the inflater stops asking for a reserve
      // and treats running out as kInflateEndsEarly.
      z.last = given == stream.size();
      continue;
    }
    // The bytes must be taken before the next call, which moves them to the history and sets put
    // back to 0. At kInflateDone the buffer holds the tail that never filled it.
    if (status == kInflateOutputFull || status == kInflateDone)
      result.bytes.insert(result.bytes.end(), output.begin(), output.begin() + z.put);
    if (status == kInflateOutputFull) continue;
    result.status = status;
    break;
  }
  return result;
}

// zlib's raw inflate, fed everything at once: a stream it takes ends with
// Z_STREAM_END having used every byte. Its window is the output it has made, so
// only a window of 15 bits compares directly.
bool ZlibInflate(const Bytes& stream, size_t limit, Bytes& out) {
  // Negative window bits select raw deflate, without the zlib header and checksum.
  z_stream s{};
  if (inflateInit2(&s, -15) != Z_OK) return false;
  // One byte more than the limit lets a stream that is too long show itself: it fills limit + 1
  // bytes and fails the size check below, as kInflateTooLong does on the other side.
  out.assign(limit + 1, 0);
  s.next_in = const_cast<Bytes::value_type*>(stream.data());
  s.avail_in = static_cast<uInt>(stream.size());
  s.next_out = out.data();
  s.avail_out = static_cast<uInt>(out.size());
  const int code = inflate(&s, Z_FINISH);
  out.resize(s.total_out);
  // The avail_in test matches kInflateEndsLate: a stream followed by stray bytes does not count as
  // taken.
  const bool taken = code == Z_STREAM_END && s.avail_in == 0 && out.size() <= limit;
  inflateEnd(&s);
  return taken;
}

// Text-like bytes: words from a small vocabulary, some random bytes between.
Bytes TextLike(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  static const char* const kWords[] = {"the ", "installer ", "archive ", "window ", "of ", "a ", "bytes ",
                                       "\n", "distance ", "code ", "length ", "block "};
  Bytes out;
  while (out.size() < size) {
    if (random() % 16 == 0) {
      out.push_back(static_cast<uint8_t>(random()));
      continue;
    }
    const char* w = kWords[random() % std::size(kWords)];
    out.insert(out.end(), w, w + strlen(w));
  }
  // The last word may run past size, so the surplus is cut off.
  out.resize(size);
  return out;
}

Bytes RandomBytes(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  Bytes out(size);
  for (uint8_t& b : out) b = static_cast<uint8_t>(random());
  return out;
}

// Writes a stream bit by bit, least significant first, as deflate packs it.
struct BitWriter {
  // used counts the bits taken in the last byte; 0 means that the next bit opens a new byte. Whole
  // bytes may be appended to bytes directly only while used is 0.
  Bytes bytes;
  int used = 0;
  void Put(uint32_t value, int count) {
    for (int i = 0; i < count; ++i) {
      if (used == 0) bytes.push_back(0);
      bytes.back() |= static_cast<uint8_t>(((value >> i) & 1) << used);
      used = (used + 1) % 8;
    }
  }
  // A Huffman code goes most significant bit first.
  void PutCode(uint32_t code, int length) {
    // Put fills from the low bit up, so the code is handed over bit by bit from its top. Code 110
    // of 3 bits goes out as 1, 1, 0 and reads 011 in the byte.
    for (int i = length - 1; i >= 0; --i) Put((code >> i) & 1, 1);
  }
  // Leaves the rest of the current byte zero and makes the next Put open a new one, as a stored
  // block's length needs.
  void Align() { used = 0; }
};

// Fixed-code symbols.
void PutFixedLiteral(BitWriter& w, int symbol) {
  // Four ranges of consecutive codes: 'a' (97) becomes 0x91 in 8 bits, 256 seven zero bits and 285
  // becomes 0xC5. Symbols 286 and 287 can be written too, which the refusal tests use.
  if (symbol < 144) w.PutCode(0x30 + symbol, 8);
  else if (symbol < 256) w.PutCode(0x190 + symbol - 144, 9);
  else if (symbol < 280) w.PutCode(symbol - 256, 7);
  else w.PutCode(0xC0 + symbol - 280, 8);
}

TEST(InflateTest, DecodesWhatZlibEncodesAtEveryWindowLevelAndStrategy) {
  // With 2048-byte output buffers, matches in the longer inputs often reach into the history. The
  // run of one letter gives matches that overlap their own output.
  const std::vector<std::pair<const char*, Bytes>> inputs = {
      {"empty", {}},
      {"one byte", {'x'}},
      {"text", TextLike(120'000, 1)},
      {"random", RandomBytes(40'000, 2)},
      {"runs", Bytes(60'000, 'a')},
      {"text and random", [] {
         Bytes b = TextLike(50'000, 3);
         const Bytes r = RandomBytes(40'000, 4);
         b.insert(b.end(), r.begin(), r.end());
         const Bytes t = TextLike(50'000, 5);
         b.insert(b.end(), t.begin(), t.end());
         return b;
       }()},
  };
  struct Setting {
    int level;
    int strategy;
  };
  // Level 0 gives stored blocks, Z_FIXED keeps to the fixed code, Z_HUFFMAN_ONLY makes no matches
  // and Z_RLE makes them at distance 1 only.
  const Setting settings[] = {{0, Z_DEFAULT_STRATEGY}, {1, Z_DEFAULT_STRATEGY}, {6, Z_DEFAULT_STRATEGY},
                              {9, Z_DEFAULT_STRATEGY}, {9, Z_FIXED},            {9, Z_HUFFMAN_ONLY},
                              {9, Z_RLE}};
  for (const auto& [name, data] : inputs) {
    // A window of 8 bits is covered by the handmade streams of the window edge test.
    for (int windowBits = 9; windowBits <= 15; ++windowBits) {
      for (const Setting& setting : settings) {
        SCOPED_TRACE(testing::Message() << name << ", window " << windowBits << ", level " << setting.level
                                        << ", strategy " << setting.strategy);
        const Bytes stream = RawDeflate(data, setting.level, windowBits, setting.strategy);
        // The limit is exactly the data's size, so this also shows that a stream may fill its
        // limit to the last byte.
        const Outcome got = RunInflater(stream, static_cast<uint8_t>(windowBits), static_cast<uint32_t>(data.size()));
        ASSERT_EQ(got.status, kInflateDone);
        ASSERT_TRUE(got.bytes == data);
      }
    }
  }
}

TEST(InflateTest, AnyWayOfLendingInputAndOutputGivesTheSameBytes) {
  const Bytes data = TextLike(200'000, 7);
  const Bytes stream = RawDeflate(data, 9, 15);
  const size_t pieces[] = {kInflateInputReserve, 331, 1000, 4096, stream.size()};
  // Where the fast loop is built with 8-byte words it needs 266 bytes of room. Buffers of 258 and
  // 259 then never enter it and go out after each Huffman symbol, so matches come from the
  // history; 300 allows it only while put is at most 34.
  const uint16_t outputs[] = {kInflateSmallestOutput, 259, 300, 2048, 65535};
  for (size_t piece : pieces) {
    for (uint16_t output : outputs) {
      SCOPED_TRACE(testing::Message() << "input " << piece << ", output " << output);
      const Outcome got = RunInflater(stream, 15, static_cast<uint32_t>(data.size()), piece, output);
      ASSERT_EQ(got.status, kInflateDone);
      ASSERT_TRUE(got.bytes == data);
    }
  }
}

TEST(InflateTest, MatchesReachExactlyToTheWindowEdge) {
  for (int windowBits = 8; windowBits <= 15; ++windowBits) {
    const int window = 1 << windowBits;
    for (int distance : {window - 1, window, window + 1}) {
      // Deflate cannot express more than 24577 + 8191 = 32768, so the widest window has no
      // distance beyond it to try.
      if (distance > 32768) continue;
      SCOPED_TRACE(testing::Message() << "window " << windowBits << ", distance " << distance);
      // The prefix is as long as the distance, so the match starts at the very first byte. It
      // never reaches before the start, which leaves the window as the only ground for refusal.
      const Bytes prefix = RandomBytes(static_cast<size_t>(distance), static_cast<uint32_t>(distance));
      BitWriter w;
      w.Put(0, 3);  // stored, not final
      w.Align();
      w.Put(static_cast<uint32_t>(prefix.size()), 16);
      w.Put(~static_cast<uint32_t>(prefix.size()) & 0xFFFF, 16);
      // The two 16-bit fields ended on a byte boundary, so the bytes can be appended directly and
      // the next Put starts a fresh byte.
      w.bytes.insert(w.bytes.end(), prefix.begin(), prefix.end());
      w.Put(1, 1);
      w.Put(1, 2);              // fixed, final
      PutFixedLiteral(w, 285);  // length 258
      // Distance code and its extra bits for the distance.
      int code = 0;
      static const int kBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
      while (code < 29 && kBase[code + 1] <= distance) ++code;
      w.PutCode(static_cast<uint32_t>(code), 5);
      // Distance 255 lies between bases 193 and 257: code 15, with 255 - 193 = 62 in 15 / 2 - 1 =
      // 6 extra bits. The first four codes have none.
      w.Put(static_cast<uint32_t>(distance - kBase[code]), code < 4 ? 0 : code / 2 - 1);
      PutFixedLiteral(w, 256);
      Bytes expected = prefix;
      // Byte by byte, because at distances 255 to 257 the match runs into bytes it has just
      // produced.
      for (int i = 0; i < 258; ++i) expected.push_back(expected[expected.size() - static_cast<size_t>(distance)]);
      // 40000 holds prefix and match in one buffer, so the copy stays inside it. With 300 the
      // prefix has gone out before the match, which then needs the history.
      for (uint16_t output : {uint16_t{300}, uint16_t{2048}, uint16_t{40000}}) {
        const Outcome got = RunInflater(w.bytes, static_cast<uint8_t>(windowBits), 1u << 20, 2048, output);
        if (distance <= window) {
          ASSERT_EQ(got.status, kInflateDone) << "output " << output;
          ASSERT_TRUE(got.bytes == expected) << "output " << output;
        } else {
          ASSERT_EQ(got.status, kInflateDistanceBeyondWindow) << "output " << output;
        }
      }
    }
  }
}

// Canonical codes of the lengths (RFC 1951 3.2.2).
std::vector<uint32_t> CanonicalCodes(const std::vector<int>& lengths) {
  int counts[16] = {};
  for (int l : lengths) ++counts[l];
  // Symbols of length 0 have no code; counting them would shift the first codes. Lengths 2, 2, 2,
  // 3, 3 give 00, 01, 10, then (0 + 3) << 1 = 110 and 111.
  counts[0] = 0;
  uint32_t next[16] = {};
  uint32_t code = 0;
  for (int bits = 1; bits < 16; ++bits) {
    code = (code + static_cast<uint32_t>(counts[bits - 1])) << 1;
    next[bits] = code;
  }
  std::vector<uint32_t> codes(lengths.size());
  for (size_t s = 0; s < lengths.size(); ++s)
    if (lengths[s] != 0) codes[s] = next[lengths[s]]++;
  return codes;
}

// A final dynamic block's header: the counts, the code length code's lengths,
// then the given code length symbols, each with its extra bits.
struct LengthSymbol {
  // symbol is 0 to 18. For example {18, 127, 7} stands for 11 + 127 = 138 zero lengths.
  int symbol;
  uint32_t extra = 0;
  int extraBits = 0;
};
// Nothing is checked here, so the counts and lengths may be invalid on purpose. The result ends
// after the lengths, with no block data.
Bytes DynamicHeader(int literalCodes, int distanceCodes, const std::vector<int>& codeLengthLengths,
                    const std::vector<LengthSymbol>& symbols) {
  BitWriter w;
  w.Put(1, 1);
  w.Put(2, 2);
  w.Put(static_cast<uint32_t>(literalCodes - 257), 5);
  w.Put(static_cast<uint32_t>(distanceCodes - 1), 5);
  // 15 + 4 = 19: every code length code is written, the unused ones as 0.
  w.Put(15, 4);
  static const int kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  for (int i = 0; i < 19; ++i) w.Put(static_cast<uint32_t>(codeLengthLengths[static_cast<size_t>(kOrder[i])]), 3);
  const std::vector<uint32_t> codes = CanonicalCodes(codeLengthLengths);
  for (const LengthSymbol& s : symbols) {
    w.PutCode(codes[static_cast<size_t>(s.symbol)], codeLengthLengths[static_cast<size_t>(s.symbol)]);
    w.Put(s.extra, s.extraBits);
  }
  return w.bytes;
}

// Crafted streams, each refused for its own reason; zlib refuses every one too.
TEST(InflateTest, RefusesEveryKindOfDamage) {
  // A distanceCode of -1 writes none. Length symbol 257 has no extra bits, so a distance code can
  // follow it directly.
  auto fixed = [](std::initializer_list<int> symbols, int distanceCode = -1, bool final = true) {
    BitWriter w;
    w.Put(final ? 1 : 0, 1);
    w.Put(1, 2);
    for (int s : symbols) PutFixedLiteral(w, s);
    if (distanceCode >= 0) w.PutCode(static_cast<uint32_t>(distanceCode), 5);
    return w.bytes;
  };
  // A complete code length code: symbols 0..12 of 4 bits, 13..18 of 5.
  std::vector<int> complete(19, 5);
  // 13/16 + 6/32 = 1, so the code is exactly full and BuildTable takes it; the refusals then come
  // from what follows it.
  for (int i = 0; i < 13; ++i) complete[static_cast<size_t>(i)] = 4;
  std::vector<int> lone(19, 0);
  // A lone one-bit code is allowed for literals and distances but not for the code length code.
  lone[0] = 1;
  // 257 literal/length lengths of 9 bits but 256 of 8: 256 + 1 codes, over-subscribed.
  std::vector<LengthSymbol> overSubscribed(257, LengthSymbol{9});
  // Symbols 0 to 255 keep 9 bits and take half of the code space, 256 takes 1/256, and the first
  // length 1 below gives symbol 257 the other half: too much by 1/256. The second length 1 is the
  // distance code's.
  overSubscribed.back() = LengthSymbol{8};
  overSubscribed.push_back(LengthSymbol{1});
  overSubscribed.push_back(LengthSymbol{1});
  // Two literals of one bit, 255 zeros up to and with 256, one distance.
  std::vector<LengthSymbol> noEnd = {{1}, {1}, {18, 127, 7}, {18, 106, 7}, {1}};
  // Two literals and the end code of two bits each: incomplete, and not a lone code.
  std::vector<LengthSymbol> incomplete = {{2}, {2}, {18, 127, 7}, {18, 105, 7}, {2}, {17, 0, 3}};
  Bytes stored = {0x01, 0x05, 0x00, 0xFA, 0xFF, 'h', 'e', 'l', 'l', 'o'};
  Bytes storedBad = stored;
  // 0x0005 ^ 0xFFFB is 0xFFFE, one bit short of the 0xFFFF a true complement gives.
  storedBad[3] = 0xFB;
  Bytes late = fixed({'a', 'b', 256});
  late.push_back(0);
  struct Case {
    const char* what;
    Bytes stream;
    InflateStatus status;
  };
  // The statuses absent here, for the window and the output limit, have tests of their own. In the
  // distance cases, code 1 means distance 2 after one byte, and code 0 means distance 1 after
  // none.
  const std::vector<Case> cases = {
      {"block type 3", {0x07}, kInflateBadBlockType},
      {"stored length and complement differ", storedBad, kInflateBadStoredLength},
      {"stored block cut short", Bytes(stored.begin(), stored.end() - 1), kInflateEndsEarly},
      {"length symbol 286", fixed({'a', 286}), kInflateBadSymbol},
      {"length symbol 287", fixed({'a', 287}), kInflateBadSymbol},
      {"distance code 30", fixed({'a', 257}, 30), kInflateBadSymbol},
      {"distance code 31", fixed({'a', 257}, 31), kInflateBadSymbol},
      {"distance before the start", fixed({'a', 257}, 1), kInflateDistanceBeforeStart},
      {"distance with nothing written", fixed({257}, 0), kInflateDistanceBeforeStart},
      {"no final block", fixed({'a', 256}, -1, false), kInflateEndsEarly},
      {"final block without its end", fixed({'a', 'b'}), kInflateEndsEarly},
      {"empty", {}, kInflateEndsEarly},
      {"a byte after the end", late, kInflateEndsLate},
      {"287 literal/length codes", DynamicHeader(287, 1, complete, {}), kInflateTooManyCodes},
      {"31 distance codes", DynamicHeader(257, 31, complete, {}), kInflateTooManyCodes},
      {"code length code over-subscribed", DynamicHeader(257, 1, std::vector<int>(19, 1), {}),
       kInflateBadCodeLengths},
      {"code length code of one code", DynamicHeader(257, 1, lone, {}), kInflateBadCodeLengths},
      {"repeat with nothing before it", DynamicHeader(257, 1, complete, {{16}}), kInflateBadRepeat},
      {"repeat past the last length", DynamicHeader(257, 1, complete, {{18, 127, 7}, {18, 127, 7}, {18, 127, 7}}),
       kInflateBadRepeat},
      {"literal/length code over-subscribed", DynamicHeader(258, 1, complete, overSubscribed),
       kInflateBadCodeLengths},
      {"literal/length code incomplete", DynamicHeader(259, 1, complete, incomplete), kInflateBadCodeLengths},
      {"no end-of-block code", DynamicHeader(257, 1, complete, noEnd), kInflateNoEndOfBlock},
      {"header cut short", DynamicHeader(257, 1, complete, {{18, 127, 7}}), kInflateEndsEarly},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome got = RunInflater(c.stream, 15, 1u << 20);
    EXPECT_EQ(got.status, c.status);
    Bytes zlibOut;
    EXPECT_FALSE(ZlibInflate(c.stream, 1u << 20, zlibOut));
  }
}

TEST(InflateTest, RefusesMoreBytesThanTheLimit) {
  const Bytes data = TextLike(10'000, 9);
  // Level 0 reaches the check of a stored block's whole length before it is copied, level 9 the
  // checks on single literals and matches.
  for (int level : {0, 9}) {
    const Bytes stream = RawDeflate(data, level, 15);
    EXPECT_EQ(RunInflater(stream, 15, 9'999).status, kInflateTooLong) << "level " << level;
    EXPECT_EQ(RunInflater(stream, 15, 10'000).status, kInflateDone) << "level " << level;
  }
}

TEST(InflateTest, StartsOnlyWithWindowBitsOfEightToFifteen) {
  static Inflater z;
  // Every value of the byte is tried. StartInflate touches neither input nor output, so none is
  // lent.
  for (int bits = 0; bits < 256; ++bits)
    EXPECT_EQ(StartInflate(z, static_cast<uint8_t>(bits), 100), bits >= 8 && bits <= 15) << "bits " << bits;
}

// Random damage to real streams: whatever zlib takes comes out the same, what
// it refuses is refused.
TEST(InflateTest, AgreesWithZlibOnDamagedStreams) {
  std::mt19937 random(20);
  const Bytes data = TextLike(20'000, 11);
  const Bytes streams[] = {RawDeflate(data, 9, 15), RawDeflate(data, 1, 15, Z_FIXED), RawDeflate(data, 0, 15)};
  int taken = 0;
  for (int round = 0; round < 3000; ++round) {
    Bytes stream = streams[round % 3];
    const int flips = 1 + static_cast<int>(random() % 3);
    // Flips may hit the same bit twice and cancel out, which is harmless: both decoders get the
    // same stream.
    for (int i = 0; i < flips; ++i) stream[random() % stream.size()] ^= static_cast<uint8_t>(1u << (random() % 8));
    // 3 and 7 share no factor, so the cuts fall on all three streams in turn. The new size may be
    // 0.
    if (round % 7 == 0) stream.resize(random() % stream.size());
    Bytes expected;
    // The limit leaves 10,000 bytes above the true size, so damage that lengthens the output is
    // not refused at once. Both decoders get the same limit, since it decides what counts as
    // taken.
    const bool zlibTakes = ZlibInflate(stream, 30'000, expected);
    const Outcome got =
        RunInflater(stream, 15, 30'000, 331 + random() % 3000, static_cast<uint16_t>(kInflateSmallestOutput + random() % 5000));
    SCOPED_TRACE(testing::Message() << "round " << round << ", status " << int(got.status));
    ASSERT_EQ(got.status == kInflateDone, zlibTakes);
    if (zlibTakes) {
      ++taken;
      ASSERT_TRUE(got.bytes == expected);
    }
  }
  // Without a stream that both take, the test would have compared refusals only.
  EXPECT_GT(taken, 0);
}

// The fuzzer's corpus, each input read as the fuzz target reads it: three bytes
// of settings (window, input piece, output buffer), then the stream.
TEST(InflateTest, AgreesWithZlibOnTheFuzzCorpus) {
  int inputs = 0;
  for (const auto& file : std::filesystem::directory_iterator(ZEV_INFLATE_CORPUS)) {
    std::ifstream in(file.path(), std::ios::binary);
    // The parentheses around the first argument keep this from being parsed as a function
    // declaration.
    const Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (data.size() < 3) continue;
    ++inputs;
    const uint8_t windowBits = static_cast<uint8_t>(8 + (data[0] & 7));
    const Bytes stream(data.begin() + 3, data.end());
    // The settings stay in range: input pieces of 320 to 2360 bytes and output buffers of 258 to
    // 258 + 255 * 160 = 41058, which fits 16 bits.
    const Outcome got = RunInflater(stream, windowBits, 1u << 20, kInflateInputReserve + data[1] * 8u,
                                    static_cast<uint16_t>(kInflateSmallestOutput + data[2] * 160u));
    Bytes expected;
    const bool zlibTakes = ZlibInflate(stream, 1u << 20, expected);
    SCOPED_TRACE(file.path().filename().string());
    // If both refuse, nothing more is compared, as the reasons need not match.
    if (got.status == kInflateDone) {
      EXPECT_TRUE(zlibTakes);
      EXPECT_TRUE(got.bytes == expected);
    } else if (zlibTakes) {
      // zlib's window here is all it has made: only a smaller window may refuse.
      EXPECT_EQ(got.status, kInflateDistanceBeyondWindow);
      EXPECT_LT(windowBits, 15);
    }
  }
  // An empty corpus directory would otherwise pass without a single check.
  EXPECT_GT(inputs, 0);
}

}  // namespace
