#include "platform/dos/machine.h"

uint16_t DosPspSegment;
volatile uint8_t DosBreakFlag;

namespace {

struct FarPointer {
  uint16_t offset;
  uint16_t segment;
};

constexpr uint8_t kBiosBreakVector = 0x1B;
constexpr uint8_t kDosBreakVector = 0x23;

FarPointer SavedBiosBreak;
FarPointer SavedDosBreak;
bool Hooked;

FarPointer GetVector(uint8_t number) {
  uint16_t segment;
  uint16_t offset;
  asm volatile("pushw %%es\n\tint $0x21\n\tmovw %%es, %w0\n\tpopw %%es"
               : "=r"(segment), "=b"(offset)
               : "a"(static_cast<uint16_t>(0x3500 | number))
               : "memory");
  return FarPointer{offset, segment};
}

void SetVector(uint8_t number, FarPointer to) {
  asm volatile("pushw %%ds\n\tmovw %w2, %%ds\n\tint $0x21\n\tpopw %%ds"
               :
               : "a"(static_cast<uint16_t>(0x2500 | number)), "d"(to.offset), "r"(to.segment)
               : "memory");
}

uint16_t CodeSegment() {
  uint16_t segment;
  asm("movw %%cs, %w0" : "=r"(segment));
  return segment;
}

}  // namespace

void HookBreakVectors() {
  if (Hooked) return;
  SavedBiosBreak = GetVector(kBiosBreakVector);
  SavedDosBreak = GetVector(kDosBreakVector);
  const FarPointer handler{static_cast<uint16_t>(reinterpret_cast<uintptr_t>(&DosBreakHandler)), CodeSegment()};
  SetVector(kBiosBreakVector, handler);
  SetVector(kDosBreakVector, handler);
  Hooked = true;
}

void UnhookBreakVectors() {
  if (!Hooked) return;
  SetVector(kBiosBreakVector, SavedBiosBreak);
  SetVector(kDosBreakVector, SavedDosBreak);
  Hooked = false;
}

void WriteStandardOutput(const char* bytes, uint16_t count) {
  uint16_t ax = 0x4000;
  asm volatile("int $0x21" : "+a"(ax) : "b"(1), "c"(count), "d"(bytes) : "memory", "cc");
}

void ExitToDos(uint8_t code) {
  UnhookBreakVectors();
  asm volatile("int $0x21" : : "a"(static_cast<uint16_t>(0x4C00 | code)) : "memory");
  __builtin_unreachable();
}
