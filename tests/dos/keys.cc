// KEYS.COM: stays resident and plays a script of keys into the BIOS keyboard
// buffer for the program run after it. Whenever that program asks the keyboard
// (int 16h) and no key waits, the next step of the script runs: it may save the
// screen (text memory, cursor and DAC) to C:\SNAPn.BIN, press keys, or press
// Ctrl-Break. A step ends at "!"; once the script is spent, keys are left alone.
// It also counts the seeks (int 21h 42h) made since it started, and a snapshot
// ends with that count.
//
// Script (the command line): a character is typed as itself; "~r" Enter,
// "~e" Esc, "~k" Backspace, "~h" Home, "~l" Left, "~d" Delete, "~i" Insert (the
// last four extended keys: code 0 and a scan code), "~b" Ctrl-Break, "~s" a
// snapshot, "~~" a "~".
#include <stdint.h>

#include "platform/dos/machine.h"
#include "tests/dos/write_file.h"

extern "C" {
void KeysHook();
void SeekCounter();
void KeysOnPoll();
extern char __stack_top[];
uint16_t OldKeyboard[2];  // offset, segment: where the hook goes on
uint16_t OldDos[2];
uint16_t Seeks;
}

asm(R"(
  .code16gcc
  .text
SeekCounter:
  cmpb $0x42, %ah
  jne 1f
  incw %cs:Seeks
1:
  ljmp *%cs:OldDos

KeysHook:
  cmpb $0x00, %ah
  je 1f
  cmpb $0x01, %ah
  je 1f
  cmpb $0x10, %ah
  je 1f
  cmpb $0x11, %ah
  je 1f
  ljmp *%cs:OldKeyboard
1:
  pushw %ds
  pushw %es
  pushal
  movw %ss, %cs:callerStackSegment
  movl %esp, %cs:callerStack
  movw %cs, %ax
  cli
  movw %ax, %ss
  movl $hookStackTop, %esp
  sti
  movw %ax, %ds
  movw %ax, %es
  cld
  calll KeysOnPoll
  cli
  movw %cs:callerStackSegment, %ss
  movl %cs:callerStack, %esp
  sti
  popal
  popw %es
  popw %ds
  ljmp *%cs:OldKeyboard

  .data
callerStack: .long 0
callerStackSegment: .word 0
  .bss
  .balign 16
  .space 1024
hookStackTop:
  .text
)");

namespace {

constexpr uint16_t kBiosData = 0x40;
constexpr uint16_t kBufferHead = 0x1A;
constexpr uint16_t kBufferTail = 0x1C;

char Script[128];
uint8_t ScriptLength;
uint8_t ScriptAt;
uint8_t SnapshotNumber;
uint16_t InDosSegment;
uint16_t InDosOffset;

// Text memory, cursor position and shape as the BIOS keeps them, the DAC, the
// seeks so far.
uint8_t Snapshot[4000 + 4 + 768 + 2];

void PressKey(uint16_t scanAndCode) {
  // Straight to the BIOS, past the hook: it only cares about reads.
  uint16_t ax = 0x0500;
  asm volatile("pushfw\n\tlcallw *%%cs:OldKeyboard" : "+a"(ax) : "c"(scanAndCode) : "memory", "cc");
}

void SaveSnapshot() {
  uint16_t n = 0;
  for (uint16_t i = 0; i < 4000; ++i) Snapshot[n++] = PeekByte(0xB800, i);
  for (uint16_t i = 0; i < 2; ++i) Snapshot[n++] = PeekByte(kBiosData, static_cast<uint16_t>(0x50 + i));
  for (uint16_t i = 0; i < 2; ++i) Snapshot[n++] = PeekByte(kBiosData, static_cast<uint16_t>(0x60 + i));
  OutPort(0x3C7, 0);
  for (uint16_t i = 0; i < 768; ++i) Snapshot[n++] = InPort(0x3C9);
  Snapshot[n++] = static_cast<uint8_t>(Seeks);
  Snapshot[n++] = static_cast<uint8_t>(Seeks >> 8);
  char name[] = "C:\\SNAP0.BIN";
  name[7] = static_cast<char>('1' + SnapshotNumber++);
  WriteWholeFile(name, Snapshot, n);
}

void PressBreak() {
  // As the BIOS does: the buffer emptied, a zero key left, then int 1Bh.
  PokeWord(kBiosData, kBufferTail, PeekWord(kBiosData, kBufferHead));
  PressKey(0x0000);
  PrepareRegisters(0);
  Interrupt(0x1B, Regs);
}

}  // namespace

extern "C" void KeysOnPoll() {
  if (PeekByte(InDosSegment, InDosOffset) != 0) return;
  if (PeekWord(kBiosData, kBufferHead) != PeekWord(kBiosData, kBufferTail)) return;
  while (ScriptAt < ScriptLength) {
    const char c = Script[ScriptAt++];
    if (c == '!') return;
    if (c != '~' || ScriptAt == ScriptLength) {
      PressKey(static_cast<uint8_t>(c));
      continue;
    }
    switch (Script[ScriptAt++]) {
      case 'r': PressKey(0x1C0D); break;
      case 'e': PressKey(0x011B); break;
      case 'k': PressKey(0x0E08); break;
      case 'h': PressKey(0x4700); break;
      case 'l': PressKey(0x4B00); break;
      case 'd': PressKey(0x5300); break;
      case 'i': PressKey(0x5200); break;
      case 'b': PressBreak(); break;
      case 's': SaveSnapshot(); break;
      default: PressKey('~'); break;
    }
  }
}

int main() {
  // The command tail at 80h: a length, the text after the program's name.
  const uint16_t prefix = DosPspSegment;
  const uint8_t length = PeekByte(prefix, 0x80);
  uint8_t from = 1;
  while (from <= length && PeekByte(prefix, static_cast<uint16_t>(0x80 + from)) == ' ') ++from;
  for (; from <= length && ScriptLength < sizeof Script; ++from)
    Script[ScriptLength++] = static_cast<char>(PeekByte(prefix, static_cast<uint16_t>(0x80 + from)));

  PrepareRegisters(0x3400);
  CallDos();
  InDosSegment = Regs.es;
  InDosOffset = Regs.bx;
  PrepareRegisters(0x3516);
  CallDos();
  OldKeyboard[0] = Regs.bx;
  OldKeyboard[1] = Regs.es;
  PrepareRegisters(0x2516);
  Regs.dx = Near(reinterpret_cast<const void*>(&KeysHook));
  CallDos();
  PrepareRegisters(0x3521);
  CallDos();
  OldDos[0] = Regs.bx;
  OldDos[1] = Regs.es;
  PrepareRegisters(0x2521);
  Regs.dx = Near(reinterpret_cast<const void*>(&SeekCounter));
  CallDos();

  PrepareRegisters(0x3100);
  Regs.dx = static_cast<uint16_t>((reinterpret_cast<uintptr_t>(__stack_top) + 15) >> 4);
  CallDos();
  return 1;
}
