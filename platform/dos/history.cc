// The inflater's history above the program's one segment, where 32 KiB do not
// fit: DOS gives a program all free memory when it starts (its header asks for
// all of it), so the window lies in the program's own block, in the 64 KiB just
// beyond its stack, reached through a segment register. A whole segment makes
// the ring wrap by itself: string moves step 16-bit offsets. Nothing needs
// giving back: before another program runs, the block shrinks to the program's
// own segment (RunProgram).
#include "platform/history.h"

#include "platform/dos/machine.h"

extern "C" char __stack_top[];

namespace {

constexpr uint16_t kSegmentParagraphs = 0x1000;

uint16_t Segment;
uint16_t End;  // where the next byte goes

}  // namespace

bool OpenHistory(uint8_t windowBits) {
  if (windowBits < 8 || windowBits > 15) return false;
  const uint16_t first =
      static_cast<uint16_t>(DosPspSegment + ((0x100 + reinterpret_cast<uintptr_t>(__stack_top) + 15) >> 4));
  // The prefix's word at 2 is the paragraph just beyond the program's block.
  if (PeekWord(DosPspSegment, 2) < first + kSegmentParagraphs) return false;
  Segment = first;
  End = 0;
  return true;
}

void KeepHistory(const uint8_t* bytes, uint16_t count) {
  uint32_t to = End;
  uint32_t n = count;
  asm volatile("pushw %%es\n\tmovw %w3, %%es\n\trep movsb\n\tpopw %%es"
               : "+D"(to), "+S"(bytes), "+c"(n)
               : "r"(Segment)
               : "memory");
  End = static_cast<uint16_t>(End + count);
}

void FetchHistory(uint8_t* to, uint16_t distance, uint16_t count) {
  uint32_t from = static_cast<uint16_t>(End - distance);
  uint32_t n = count;
  asm volatile("pushw %%ds\n\tmovw %w3, %%ds\n\trep movsb\n\tpopw %%ds"
               : "+D"(to), "+S"(from), "+c"(n)
               : "r"(Segment)
               : "memory");
}

