// The DOS back-end's shared pieces: the program segment prefix, the Ctrl-Break
// vectors, far memory, ports and the way out. Only platform/dos/ uses them.
#pragma once

#include <stdint.h>

extern "C" {
// Every way out passes here, so the vectors never point into freed memory; the
// start-up code ends here too should main return.
[[noreturn]] void ExitToDos(uint8_t code);
// Set by the start-up code before anything else runs.
extern uint16_t DosPspSegment;
// Set by the interrupt handler of int 1Bh and int 23h.
extern volatile uint8_t DosBreakFlag;
void DosBreakHandler();
int DosExec(const char* path, const void* parameterBlock);
}

// Points int 1Bh and int 23h at the program, keeping what they pointed at.
void HookBreakVectors();
// Gives both vectors back; harmless when they are not hooked.
void UnhookBreakVectors();

// Writes to standard output through DOS, as the run-time error message goes.
void WriteStandardOutput(const char* bytes, uint16_t count);

inline uint16_t PeekWord(uint16_t segment, uint16_t offset) {
  uint16_t value;
  asm volatile("pushw %%es\n\tmovw %w1, %%es\n\tmovw %%es:(%%bx), %w0\n\tpopw %%es"
               : "=r"(value)
               : "r"(segment), "b"(offset)
               : "memory");
  return value;
}

inline uint8_t PeekByte(uint16_t segment, uint16_t offset) {
  uint8_t value;
  asm volatile("pushw %%es\n\tmovw %w1, %%es\n\tmovb %%es:(%%bx), %0\n\tpopw %%es"
               : "=q"(value)
               : "r"(segment), "b"(offset)
               : "memory");
  return value;
}

inline void PokeWord(uint16_t segment, uint16_t offset, uint16_t value) {
  asm volatile("pushw %%es\n\tmovw %w0, %%es\n\tmovw %w1, %%es:(%%bx)\n\tpopw %%es"
               :
               : "r"(segment), "r"(value), "b"(offset)
               : "memory");
}

inline uint8_t InPort(uint16_t port) {
  uint8_t value;
  asm volatile("inb %w1, %0" : "=a"(value) : "Nd"(port));
  return value;
}

inline void OutPort(uint16_t port, uint8_t value) { asm volatile("outb %0, %w1" : : "a"(value), "Nd"(port)); }
