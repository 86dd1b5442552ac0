// The inflater's history in memory asked of DOS: 32 KiB do not fit the
// program's one segment beside it, so the window is a block of its own, reached
// through a segment register, and freed again after the separation.
#include "platform/history.h"

#include "platform/dos/machine.h"

extern "C" char __stack_top[];

namespace {

uint16_t Segment;  // 0 when none is held
uint16_t Mask;
uint16_t End;      // where the next byte goes

// DOS gives a program all free memory at its start: the block goes back to what
// the program needs (prefix, image, data and stack) before another is asked for.
bool ShrinkProgram() {
  const uint16_t keep = static_cast<uint16_t>((0x100 + reinterpret_cast<uintptr_t>(__stack_top) + 15) >> 4);
  bool failed;
  uint16_t ax = 0x4A00;
  asm volatile("pushw %%es\n\tmovw %w2, %%es\n\tint $0x21\n\tpopw %%es"
               : "+a"(ax), "=@ccc"(failed)
               : "r"(DosPspSegment), "b"(keep)
               : "memory");
  return !failed;
}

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
  if (windowBits < 8 || windowBits > 15 || Segment != 0 || !ShrinkProgram()) return false;
  const uint16_t size = static_cast<uint16_t>(1u << windowBits);
  bool failed;
  uint16_t ax = 0x4800;
  asm volatile("int $0x21" : "+a"(ax), "=@ccc"(failed) : "b"(static_cast<uint16_t>(size >> 4)) : "memory");
  if (failed) return false;
  Segment = ax;
  Mask = static_cast<uint16_t>(size - 1);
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

void CloseHistory() {
  if (Segment == 0) return;
  uint16_t ax = 0x4900;
  asm volatile("pushw %%es\n\tmovw %w1, %%es\n\tint $0x21\n\tpopw %%es" : "+a"(ax) : "r"(Segment) : "memory", "cc");
  Segment = 0;
}
