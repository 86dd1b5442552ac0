/*
 * Makes DOS calls through one shared register record and looks after the two break vectors. A call
 * clears the record, fills it, raises int 21h and finds the answer there, so results must be taken
 * before the next call. Vectors are saved on hooking and restored on exit.
 */
#include "platform/dos/machine.h"

uint16_t DosPspSegment;
volatile uint8_t DosBreakFlag;
Registers Regs;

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
  PrepareRegisters(static_cast<uint16_t>(0x3500 | number));
  CallDos();
  return FarPointer{Regs.bx, Regs.es};
}

void SetVector(uint8_t number, FarPointer to) {
  PrepareRegisters(static_cast<uint16_t>(0x2500 | number));
  Regs.dx = to.offset;
  // Has to follow PrepareRegisters, which points DS at the program; a saved vector may lie in
  // another segment.
  Regs.ds = to.segment;
  CallDos();
}

}  // namespace

void PrepareRegisters(uint16_t ax) {
  Regs = Registers{};
  Regs.ax = ax;
  Regs.ds = Regs.es = CodeSegment();
}

bool CallDos() {
  Interrupt(0x21, Regs);
  return (Regs.flags & kCarryFlag) != 0;
}

void HookBreakVectors() {
  // Hooking twice would save our own handler as the old vector and lose the real one.
  if (Hooked) return;
  SavedBiosBreak = GetVector(kBiosBreakVector);
  SavedDosBreak = GetVector(kDosBreakVector);
  const FarPointer handler{Near(reinterpret_cast<const void*>(&DosBreakHandler)), CodeSegment()};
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
  PrepareRegisters(0x4000);
  Regs.bx = 1;
  Regs.cx = count;
  Regs.dx = Near(bytes);
  CallDos();
}

void ExitToDos(uint8_t code) {
  UnhookBreakVectors();
  PrepareRegisters(static_cast<uint16_t>(0x4C00 | code));
  CallDos();
  __builtin_unreachable();
}
