// The inflater's history above the program's one segment, where 32 KiB do not
// fit: DOS gives a program all free memory when it starts (its header asks for
// all of it), so the window lies in the program's own block, just beyond its
// stack, reached through a segment register. Nothing needs giving back: before
// another program runs, the block shrinks to the segment (RunProgram).
#include "platform/history.h"

#include "platform/dos/machine.h"

extern "C" char __stack_top[];

namespace {

uint16_t Segment;
uint16_t Mask;
uint16_t End;      // where the next byte goes

void ToFar(uint16_t offset, const uint8_t* from, uint16_t count) {
  uint32_t to = offset;
  uint32_t n = count;
  asm volatile("pushw %%es\n\tmovw %w3, %%es\n\trep movsb\n\tpopw %%es"
               : "+D"(to), "+S"(from), "+c"(n)
               : "r"(Segment)
               : "memory");
}

void FromFar(uint8_t* to, uint16_t offset, uint16_t count) {
  uint32_t from = offset;
  uint32_t n = count;
  asm volatile("pushw %%ds\n\tmovw %w3, %%ds\n\trep movsb\n\tpopw %%ds"
               : "+D"(to), "+S"(from), "+c"(n)
               : "r"(Segment)
               : "memory");
}

}  // namespace

bool OpenHistory(uint8_t windowBits) {
  if (windowBits < 8 || windowBits > 15) return false;
  const uint16_t paragraphs = static_cast<uint16_t>(1u << (windowBits - 4));
  const uint16_t first =
      static_cast<uint16_t>(DosPspSegment + ((0x100 + reinterpret_cast<uintptr_t>(__stack_top) + 15) >> 4));
  // The prefix's word at 2 is the paragraph just beyond the program's block.
  if (PeekWord(DosPspSegment, 2) < first + paragraphs) return false;
  Segment = first;
  Mask = static_cast<uint16_t>((paragraphs << 4) - 1);
  End = 0;
  return true;
}

void KeepHistory(const uint8_t* bytes, uint16_t count) {
  const uint16_t size = static_cast<uint16_t>(Mask + 1);
  // Bytes that would only be overwritten again are skipped.
  if (count > size) {
    bytes += count - size;
    count = size;
  }
  while (count > 0) {
    uint16_t part = static_cast<uint16_t>(size - End);
    if (part > count) part = count;
    ToFar(End, bytes, part);
    End = static_cast<uint16_t>((End + part) & Mask);
    bytes += part;
    count = static_cast<uint16_t>(count - part);
  }
}

void FetchHistory(uint8_t* to, uint16_t distance, uint16_t count) {
  const uint16_t start = static_cast<uint16_t>((End - distance) & Mask);
  uint16_t first = static_cast<uint16_t>(Mask + 1 - start);
  if (first > count) first = count;
  FromFar(to, start, first);
  if (first < count) FromFar(to + first, 0, static_cast<uint16_t>(count - first));
}

void CloseHistory() {}
