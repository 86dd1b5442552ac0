// A decoder of one raw deflate stream (RFC 1951) in fixed memory. The caller
// lends it input and an output buffer and keeps the history (platform/history.h)
// open for the window the stream was made with. It reads only the input it is
// lent, writes only the output buffer and refuses a stream that would go beyond
// either limit, so a damaged stream ends in a refusal, never anywhere else.
#pragma once

#include <stdint.h>

enum InflateStatus : uint8_t {
  kInflateDone,        // the final block ended with the last byte of the input
  kInflateNeedInput,   // lend more: the unread rest of the input first, then what follows
  kInflateOutputFull,  // take output[0, put) (nearly full); the next call starts the buffer over
  // Refusals: the stream is damaged, and the inflater is done with it.
  kInflateBadBlockType,         // the reserved block type 3
  kInflateBadStoredLength,      // a stored block's length and its complement differ
  kInflateTooManyCodes,         // more than 286 literal/length or 30 distance codes
  kInflateBadCodeLengths,       // a Huffman code over-subscribed, or incomplete
  kInflateBadRepeat,            // a repeat with nothing before it, or past the last length
  kInflateNoEndOfBlock,         // a code without the end-of-block symbol
  kInflateBadSymbol,            // a code no symbol has, or length 286/287, distance 30/31
  kInflateDistanceBeforeStart,  // a match reaching back before the first byte
  kInflateDistanceBeyondWindow, // a match reaching back further than the window
  kInflateTooLong,              // more bytes than the output limit
  kInflateEndsEarly,            // the input ends before the final block does
  kInflateEndsLate,             // input left after the final block and its last byte
};

// Lent input must hold this many bytes unless it holds all that is left of the
// stream: the largest block header (14 bits, 19 code length codes of 3 bits and
// 316 lengths of at most 7 bits each) is 286 bytes.
constexpr uint16_t kInflateInputReserve = 320;

// Output buffers have room for at least the longest match: a buffer is handed
// out before a match would not fit what is left of it.
constexpr uint16_t kInflateSmallestOutput = 258;

// First-level table bits and the room a complete code of up to 15 bits can need
// with them: the root plus its second-level tables.
constexpr int kLiteralRootBits = 9;
constexpr int kDistanceRootBits = 6;
constexpr int kLiteralTableEntries = 852;
constexpr int kDistanceTableEntries = 592;

struct Inflater {
  // Input, set by the caller: [next, end), last when nothing follows it.
  const uint8_t* next;
  const uint8_t* end;
  bool last;
  // Output, set by the caller: the buffer and its size; put is where the next byte goes.
  uint8_t* output;
  uint16_t outputSize;
  uint16_t put;
  // Bytes decoded before this buffer, and the most the stream may give.
  uint32_t before;
  uint32_t limit;

  uintptr_t bits;  // the next bits of the stream, the first at bit 0
  int bitCount;
  uint8_t mode;
  bool finalBlock;
  bool fixedTables;  // the tables hold the fixed code
  bool handedOut;    // the output buffer went to the caller
  uint16_t windowSize;
  uint16_t storedLeft;
  uint16_t literalTable[kLiteralTableEntries];
  uint16_t distanceTable[kDistanceTableEntries];
};

// Starts a stream that decodes to at most limit bytes with a window of
// 2^windowBits bytes; false, and no stream to inflate, outside 8..15. Set the
// input and the output buffer before the first Inflate.
bool StartInflate(Inflater& z, uint8_t windowBits, uint32_t limit);

// Decodes until the input or the output buffer runs out, the stream ends or it
// is refused.
InflateStatus Inflate(Inflater& z);

// Bytes decoded so far.
inline uint32_t InflatedBytes(const Inflater& z) { return z.before + z.put; }
