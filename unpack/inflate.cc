#include "unpack/inflate.h"

#include "platform/history.h"

namespace {

enum Mode : uint8_t { kBlockStart, kStoredCopy, kHuffmanBlock, kStreamEnded };

// What a step returns when the next mode is to run at once.
constexpr InflateStatus kGoOn = static_cast<InflateStatus>(0xFF);

constexpr int kMaxCodeBits = 15;
constexpr int kBufferBits = sizeof(uintptr_t) * 8;
constexpr int kCodeLengthRootBits = 7;
constexpr int kCodeLengthCodes = 19;
constexpr int kMaxLiteralCodes = 286;
constexpr int kMaxDistanceCodes = 30;
constexpr int kFixedLiteralCodes = 288;
constexpr int kFixedDistanceCodes = 32;
constexpr int kEndOfBlock = 256;

// A table entry: a symbol and its code's length (symbol << 4 | length), or a link
// to a second-level table (kLink | first entry << 4 | its index bits).
constexpr uint16_t kLink = 0x8000;
constexpr uint16_t kNoSymbol = 0x1FF;
constexpr uint16_t kNoCode = kNoSymbol << 4 | 1;

// The fast loop runs while one round cannot run out: it reads at most 6 bytes of
// codes a round and loads a whole buffer word ahead of them.
constexpr uint16_t kFastInput = 32;
// Only where the bit buffer holds a whole round: a 16-bit target keeps its code small instead.
constexpr bool kFastLoop = kBufferBits >= 64;
constexpr uint16_t kFastOutput = kInflateSmallestOutput + sizeof(uintptr_t);

// Lengths less 3, so that each fits a byte.
const uint8_t kLengthBase[29] = {0,  1,  2,  3,  4,  5,  6,  7,  8,   10,  12,  14,  16,  20, 24,
                                 28, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 255};
const uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const uint16_t kDistanceBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
const uint8_t kCodeLengthOrder[kCodeLengthCodes] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// One more byte of input into the bit buffer; false when there is none.
bool PullByte(Inflater& z) {
  if (z.next == z.end) return false;
  z.bits |= static_cast<uintptr_t>(*z.next++) << z.bitCount;
  z.bitCount += 8;
  return true;
}

// The next count bits (at most 16), or -1 when the input ends first.
int32_t Bits(Inflater& z, int count) {
  while (z.bitCount < count)
    if (!PullByte(z)) return -1;
  const int32_t value = static_cast<int32_t>(z.bits & ((uintptr_t{1} << count) - 1));
  z.bits >>= count;
  z.bitCount -= count;
  return value;
}

// The canonical code of the lengths as a table indexed by the stream's next bits:
// rootBits of them first, then, for longer codes, a second-level table per prefix.
// Incomplete codes are refused unless allowed, and then only a lone one-bit code or
// none (whose missing codes decode as kNoSymbol).
InflateStatus BuildTable(const uint8_t* lengths, int count, int rootBits, uint16_t* table, int tableEntries,
                         bool loneCodeAllowed) {
  uint16_t counts[kMaxCodeBits + 1] = {};
  for (int s = 0; s < count; ++s) ++counts[lengths[s]];
  counts[0] = 0;
  int32_t left = 1;
  int longest = 0;
  for (int length = 1; length <= kMaxCodeBits; ++length) {
    left = (left << 1) - counts[length];
    if (left < 0) return kInflateBadCodeLengths;
    if (counts[length] != 0) longest = length;
  }
  if (left > 0 && (!loneCodeAllowed || longest > 1)) return kInflateBadCodeLengths;

  uint32_t nextCode[kMaxCodeBits + 1];
  uint32_t code = 0;
  for (int length = 1; length <= kMaxCodeBits; ++length) {
    code = (code + counts[length - 1]) << 1;
    nextCode[length] = code;
  }
  const int rootSize = 1 << rootBits;
  for (int i = 0; i < rootSize; ++i) table[i] = kNoCode;
  int used = rootSize;
  int openPrefix = -1;
  int subFirst = 0;
  int subBits = 0;
  // Codes in canonical order: by length, then by symbol.
  for (int length = 1; length <= longest; ++length) {
    for (int symbol = 0; symbol < count; ++symbol) {
      if (lengths[symbol] != length) continue;
      uint32_t c = nextCode[length]++;
      uint32_t reversed = 0;
      for (int k = 0; k < length; ++k, c >>= 1) reversed = reversed << 1 | (c & 1);
      const uint16_t entry = static_cast<uint16_t>(symbol << 4 | length);
      uint16_t* part = table;
      int partBits = rootBits;
      int skipped = 0;
      if (length > rootBits) {
        const int prefix = static_cast<int>(reversed & (rootSize - 1));
        if (prefix != openPrefix) {
          // The prefix's codes come in order of length: its table is as deep as
          // the point where they fill it. Only complete codes get here, so they do.
          subBits = length - rootBits;
          int32_t room = int32_t{1} << subBits;
          for (int l = length; l < kMaxCodeBits; ++l, ++subBits) {
            room -= counts[l];
            if (room <= 0) break;
            room <<= 1;
          }
          if (used + (1 << subBits) > tableEntries) return kInflateBadCodeLengths;
          openPrefix = prefix;
          subFirst = used;
          used += 1 << subBits;
          table[prefix] = static_cast<uint16_t>(kLink | subFirst << 4 | subBits);
        }
        part = table + subFirst;
        partBits = subBits;
        skipped = rootBits;
        reversed >>= rootBits;
      }
      for (uint32_t i = reversed; i < (uint32_t{1} << partBits); i += uint32_t{1} << (length - skipped)) part[i] = entry;
      --counts[length];
    }
  }
  return kGoOn;
}

// The next symbol by the table, or -1 when the input ends first.
int DecodeSymbol(Inflater& z, const uint16_t* table, int rootBits) {
  for (;;) {
    uint16_t e = table[z.bits & ((1u << rootBits) - 1)];
    if ((e & kLink) != 0) e = table[((e >> 4) & 0x7FF) + ((z.bits >> rootBits) & ((1u << (e & 15)) - 1))];
    const int length = e & 15;
    if (length <= z.bitCount) {
      z.bits >>= length;
      z.bitCount -= length;
      return e >> 4;
    }
    if (!PullByte(z)) return -1;
  }
}

// The tables of a block: the fixed code, or the code its header describes.
InflateStatus ReadTables(Inflater& z, bool fixed) {
  z.fixedTables = fixed;
  uint8_t lengths[kFixedLiteralCodes + kFixedDistanceCodes] = {};
  int literalCodes = kFixedLiteralCodes;
  int distanceCodes = kFixedDistanceCodes;
  if (fixed) {
    // As runs: 144 lengths of 8 bits, 112 of 9, 24 of 7, 8 of 8, then the 32
    // distance codes of 5.
    static const uint16_t kRunEnds[5] = {144, 256, 280, 288, 320};
    static const uint8_t kRunLengths[5] = {8, 9, 7, 8, 5};
    int s = 0;
    for (int run = 0; run < 5; ++run)
      while (s < kRunEnds[run]) lengths[s++] = kRunLengths[run];
  } else {
    const int32_t counts = Bits(z, 14);
    if (counts < 0) return kInflateEndsEarly;
    literalCodes = (counts & 31) + 257;
    distanceCodes = ((counts >> 5) & 31) + 1;
    const int codeLengthCodes = (counts >> 10) + 4;
    if (literalCodes > kMaxLiteralCodes || distanceCodes > kMaxDistanceCodes) return kInflateTooManyCodes;
    for (int i = 0; i < codeLengthCodes; ++i) {
      const int32_t length = Bits(z, 3);
      if (length < 0) return kInflateEndsEarly;
      lengths[kCodeLengthOrder[i]] = static_cast<uint8_t>(length);
    }
    // The code length code lives in the distance table until the lengths are read.
    const InflateStatus built =
        BuildTable(lengths, kCodeLengthCodes, kCodeLengthRootBits, z.distanceTable, kDistanceTableEntries, false);
    if (built != kGoOn) return built;
    // Symbols 16, 17 and 18: the previous length again, or zeros, this often and more.
    static const uint8_t kRepeatBits[3] = {2, 3, 7};
    static const uint8_t kRepeatBase[3] = {3, 3, 11};
    const int total = literalCodes + distanceCodes;
    for (int i = 0; i < total;) {
      int symbol = DecodeSymbol(z, z.distanceTable, kCodeLengthRootBits);
      if (symbol < 0) return kInflateEndsEarly;
      if (symbol < 16) {
        lengths[i++] = static_cast<uint8_t>(symbol);
        continue;
      }
      uint8_t value = 0;
      if (symbol == 16) {
        if (i == 0) return kInflateBadRepeat;
        value = lengths[i - 1];
      }
      symbol -= 16;
      int32_t repeat = Bits(z, kRepeatBits[symbol]);
      if (repeat < 0) return kInflateEndsEarly;
      repeat += kRepeatBase[symbol];
      if (i + repeat > total) return kInflateBadRepeat;
      while (repeat-- > 0) lengths[i++] = value;
    }
    if (lengths[kEndOfBlock] == 0) return kInflateNoEndOfBlock;
  }
  const InflateStatus built =
      BuildTable(lengths, literalCodes, kLiteralRootBits, z.literalTable, kLiteralTableEntries, true);
  if (built != kGoOn) return built;
  return BuildTable(lengths + literalCodes, distanceCodes, kDistanceRootBits, z.distanceTable, kDistanceTableEntries,
                    true);
}

InflateStatus BlockStart(Inflater& z) {
  if (!z.last && z.end - z.next < kInflateInputReserve) return kInflateNeedInput;
  const int32_t header = Bits(z, 3);
  if (header < 0) return kInflateEndsEarly;
  z.finalBlock = (header & 1) != 0;
  InflateStatus status = kGoOn;
  switch (header >> 1) {
    case 0: {
      Bits(z, z.bitCount & 7);
      const int32_t length = Bits(z, 16);
      const int32_t complement = Bits(z, 16);
      if (complement < 0) return kInflateEndsEarly;
      if ((length ^ complement) != 0xFFFF) return kInflateBadStoredLength;
      if (static_cast<uint32_t>(length) > z.limit - InflatedBytes(z)) return kInflateTooLong;
      z.storedLeft = static_cast<uint16_t>(length);
      z.mode = kStoredCopy;
      return kGoOn;
    }
    case 1:
      if (!z.fixedTables) status = ReadTables(z, true);
      break;
    case 2:
      status = ReadTables(z, false);
      break;
    default:
      return kInflateBadBlockType;
  }
  if (status == kGoOn) z.mode = kHuffmanBlock;
  return status;
}

InflateStatus EndBlock(Inflater& z) {
  z.mode = z.finalBlock ? kStreamEnded : kBlockStart;
  return kGoOn;
}

InflateStatus StoredCopy(Inflater& z) {
  while (z.storedLeft > 0) {
    if (z.put == z.outputSize) return kInflateOutputFull;
    // What the bit buffer holds comes first.
    if (z.bitCount >= 8) {
      z.output[z.put++] = static_cast<uint8_t>(Bits(z, 8));
      --z.storedLeft;
      continue;
    }
    z.bits = 0;
    if (z.next == z.end) return z.last ? kInflateEndsEarly : kInflateNeedInput;
    uint16_t part = z.storedLeft;
    if (part > z.end - z.next) part = static_cast<uint16_t>(z.end - z.next);
    if (part > z.outputSize - z.put) part = static_cast<uint16_t>(z.outputSize - z.put);
    __builtin_memcpy(z.output + z.put, z.next, part);
    z.next += part;
    z.put = static_cast<uint16_t>(z.put + part);
    z.storedLeft = static_cast<uint16_t>(z.storedLeft - part);
  }
  return EndBlock(z);
}

// Copies count bytes from distance back to the output at put: those before the
// buffer from the history, the rest from the buffer itself.
void CopyMatch(uint8_t* output, uint16_t put, uint16_t distance, uint16_t count) {
  uint16_t done = 0;
  if (distance > put) {
    done = static_cast<uint16_t>(distance - put);
    if (done > count) done = count;
    FetchHistory(output + put, static_cast<uint16_t>(distance - put), done);
  }
  uint8_t* to = output + put + done;
  const uint8_t* from = to - distance;
  for (; done < count; ++done) *to++ = *from++;
}

InflateStatus CheckDistance(const Inflater& z, uint16_t put, uint32_t distance) {
  if (distance > z.windowSize) return kInflateDistanceBeyondWindow;
  if (distance > z.before + put) return kInflateDistanceBeforeStart;
  return kGoOn;
}

// As long as input and output cannot run out within a round: no bounds checks
// but the distance's.
InflateStatus FastLoop(Inflater& z) {
  const uint8_t* in = z.next;
  const uint8_t* const inLast = z.end - kFastInput;
  uintptr_t bits = z.bits;
  unsigned count = z.bitCount;
  uint8_t* const out = z.output;
  uint16_t put = z.put;
  uint32_t room = z.outputSize;
  if (room > z.limit - z.before) room = z.limit - z.before;
  const uint16_t putLast = static_cast<uint16_t>(room - kFastOutput);
  InflateStatus status = kGoOn;
  auto refill = [&] {
    uintptr_t word;
    __builtin_memcpy(&word, in, sizeof word);
    bits |= word << count;
    in += (kBufferBits - 1 - count) >> 3;
    count |= kBufferBits - 8;
  };
  while (in <= inLast && put <= putLast) {
    refill();
    uint16_t e = z.literalTable[bits & ((1u << kLiteralRootBits) - 1)];
    if ((e & kLink) != 0)
      e = z.literalTable[((e >> 4) & 0x7FF) + ((bits >> kLiteralRootBits) & ((1u << (e & 15)) - 1))];
    bits >>= e & 15;
    count -= e & 15;
    unsigned symbol = e >> 4;
    if (symbol < 256) {
      out[put++] = static_cast<uint8_t>(symbol);
      continue;
    }
    if (symbol == kEndOfBlock) {
      status = EndBlock(z);
      break;
    }
    symbol -= 257;
    if (symbol >= 29) {
      status = kInflateBadSymbol;
      break;
    }
    uint16_t length = static_cast<uint16_t>(kLengthBase[symbol] + 3);
    if (const unsigned extra = kLengthExtra[symbol]; extra != 0) {
      length = static_cast<uint16_t>(length + (bits & ((1u << extra) - 1)));
      bits >>= extra;
      count -= extra;
    }
    if (count < kMaxCodeBits) refill();
    e = z.distanceTable[bits & ((1u << kDistanceRootBits) - 1)];
    if ((e & kLink) != 0)
      e = z.distanceTable[((e >> 4) & 0x7FF) + ((bits >> kDistanceRootBits) & ((1u << (e & 15)) - 1))];
    bits >>= e & 15;
    count -= e & 15;
    symbol = e >> 4;
    if (symbol >= kMaxDistanceCodes) {
      status = kInflateBadSymbol;
      break;
    }
    uint32_t distance = kDistanceBase[symbol];
    if (const unsigned extra = kDistanceExtra[symbol]; extra != 0) {
      if (count < extra) refill();
      distance += bits & ((1u << extra) - 1);
      bits >>= extra;
      count -= extra;
    }
    status = CheckDistance(z, put, distance);
    if (status != kGoOn) break;
    if (distance > put || distance < sizeof(uintptr_t)) {
      CopyMatch(out, put, static_cast<uint16_t>(distance), length);
    } else {
      // Word by word, up to a word past the end: the round has room for it.
      uint8_t* to = out + put;
      const uint8_t* from = to - distance;
      for (int left = length; left > 0; left -= sizeof(uintptr_t)) {
        uintptr_t word;
        __builtin_memcpy(&word, from, sizeof word);
        __builtin_memcpy(to, &word, sizeof word);
        from += sizeof word;
        to += sizeof word;
      }
    }
    put = static_cast<uint16_t>(put + length);
  }
  z.next = in;
  z.bits = bits;
  z.bitCount = static_cast<int>(count);
  z.put = put;
  return status;
}

InflateStatus HuffmanBlock(Inflater& z) {
  for (;;) {
    if (kFastLoop && z.end - z.next >= kFastInput && z.outputSize - z.put >= kFastOutput &&
        z.limit - InflatedBytes(z) >= kFastOutput) {
      const InflateStatus status = FastLoop(z);
      if (status != kGoOn || z.mode != kHuffmanBlock) return status;
    }
    // One symbol at a time, every bound checked, near the end of either. A buffer
    // goes out before a match could find it full, and before the fast loop
    // could not run in what is left of it.
    if (!z.last && z.end - z.next < kFastInput) return kInflateNeedInput;
    if (z.outputSize - z.put < (kFastLoop ? kFastOutput : kInflateSmallestOutput) && z.put != 0)
      return kInflateOutputFull;
    int symbol = DecodeSymbol(z, z.literalTable, kLiteralRootBits);
    if (symbol < 0) return kInflateEndsEarly;
    if (symbol < 256) {
      if (InflatedBytes(z) == z.limit) return kInflateTooLong;
      z.output[z.put++] = static_cast<uint8_t>(symbol);
      continue;
    }
    if (symbol == kEndOfBlock) return EndBlock(z);
    symbol -= 257;
    if (symbol >= 29) return kInflateBadSymbol;
    const int32_t lengthExtra = Bits(z, kLengthExtra[symbol]);
    if (lengthExtra < 0) return kInflateEndsEarly;
    const uint16_t length = static_cast<uint16_t>(kLengthBase[symbol] + 3 + lengthExtra);
    symbol = DecodeSymbol(z, z.distanceTable, kDistanceRootBits);
    if (symbol < 0) return kInflateEndsEarly;
    if (symbol >= kMaxDistanceCodes) return kInflateBadSymbol;
    const int32_t distanceExtra = Bits(z, kDistanceExtra[symbol]);
    if (distanceExtra < 0) return kInflateEndsEarly;
    const uint32_t distance = kDistanceBase[symbol] + static_cast<uint32_t>(distanceExtra);
    const InflateStatus status = CheckDistance(z, z.put, distance);
    if (status != kGoOn) return status;
    if (length > z.limit - InflatedBytes(z)) return kInflateTooLong;
    CopyMatch(z.output, z.put, static_cast<uint16_t>(distance), length);
    z.put = static_cast<uint16_t>(z.put + length);
  }
}

}  // namespace

bool StartInflate(Inflater& z, uint8_t windowBits, uint32_t limit) {
  __builtin_memset(&z.put, 0, reinterpret_cast<uint8_t*>(&z.literalTable) - reinterpret_cast<uint8_t*>(&z.put));
  z.limit = limit;
  if (windowBits < 8 || windowBits > 15) return false;
  z.windowSize = static_cast<uint16_t>(1u << windowBits);
  return true;
}

InflateStatus Inflate(Inflater& z) {
  if (z.handedOut) {
    KeepHistory(z.output, z.put);
    z.before += z.put;
    z.put = 0;
    z.handedOut = false;
  }
  for (;;) {
    InflateStatus status;
    switch (z.mode) {
      case kBlockStart:
        status = BlockStart(z);
        break;
      case kStoredCopy:
        status = StoredCopy(z);
        break;
      case kHuffmanBlock:
        status = HuffmanBlock(z);
        break;
      default:
        if (z.bitCount >= 8 || z.next != z.end || !z.last) {
          status = kInflateEndsLate;
        } else {
          return kInflateDone;
        }
    }
    if (status == kGoOn) continue;
    z.handedOut = status == kInflateOutputFull;
    return status;
  }
}
