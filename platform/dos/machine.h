// The DOS back-end's shared pieces: the interrupt gateway, the program segment
// prefix, the Ctrl-Break vectors, far memory, ports and the way out. Only
// platform/dos/ and the DOS test helpers use them.
#pragma once

#include <stdint.h>

// The registers an interrupt takes and gives back; flags only come back.
struct Registers {
  uint16_t ax;
  uint16_t bx;
  uint16_t cx;
  uint16_t dx;
  uint16_t si;
  uint16_t di;
  uint16_t ds;
  uint16_t es;
  uint16_t flags;
};

constexpr uint16_t kCarryFlag = 0x0001;
constexpr uint16_t kZeroFlag = 0x0040;

extern "C" {
// The one way to a software interrupt: loads the record, makes the call and
// stores what came back into the record.
[[gnu::regparm(2)]] void Interrupt(uint8_t vector, Registers& r);
// Every way out passes here, so the vectors never point into freed memory; the
// start-up code ends here too should main return.
[[noreturn]] void ExitToDos(uint8_t code);
// Set by the start-up code before anything else runs.
extern uint16_t DosPspSegment;
// Set by the interrupt handler of int 1Bh and int 23h.
extern volatile uint8_t DosBreakFlag;
void DosBreakHandler();
}

inline uint16_t CodeSegment() {
  uint16_t segment;
  asm("movw %%cs, %w0" : "=r"(segment));
  return segment;
}

// The record every call of the back-end goes through: prepared, filled, passed
// to the interrupt, and read back before the next call.
extern Registers Regs;

// Regs for function ax: the other registers zero, DS and ES the program's own
// segment, where every near pointer points.
[[gnu::regparm(1)]] void PrepareRegisters(uint16_t ax);

// int 21h on Regs; true when DOS failed, and its error number is then in Regs.ax.
bool CallDos();

inline uint16_t Near(const void* p) { return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(p)); }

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
