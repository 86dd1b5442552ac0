// VECTORS.COM FILE: writes where int 1Bh and int 23h point (offset and segment of
// each, 8 bytes) to FILE, so a test can see them before and after a program.
#include <stdint.h>

#include "platform/dos/machine.h"

extern "C" char __stack_top[];

asm(R"(
  .section .text.start, "ax"
  .globl _start
_start:
  cld
  movl $__bss_start, %edi
  movl $__bss_end, %ecx
  subl %edi, %ecx
  xorl %eax, %eax
  rep stosb
  movl $__stack_top, %esp
  calll VectorsMain
  movw $0x4C00, %ax
  int $0x21
  .text
)");

namespace {

uint16_t Vectors[4];
char Name[128];

void GetVector(uint8_t number, uint16_t* at) {
  uint16_t es, bx;
  asm volatile("pushw %%es\n\tint $0x21\n\tmovw %%es, %w0\n\tpopw %%es"
               : "=r"(es), "=b"(bx)
               : "a"(static_cast<uint16_t>(0x3500 | number))
               : "memory");
  at[0] = bx;
  at[1] = es;
}

}  // namespace

extern "C" void VectorsMain() {
  uint16_t prefix;
  asm("movw %%cs, %w0" : "=r"(prefix));
  const uint8_t length = PeekByte(prefix, 0x80);
  uint8_t n = 0;
  for (uint8_t i = 1; i <= length && n < sizeof Name - 1; ++i) {
    const char c = static_cast<char>(PeekByte(prefix, static_cast<uint16_t>(0x80 + i)));
    if (c != ' ' && c != '\r') Name[n++] = c;
  }
  GetVector(0x1B, &Vectors[0]);
  GetVector(0x23, &Vectors[2]);
  uint16_t handle = 0x3C00;
  asm volatile("int $0x21" : "+a"(handle) : "c"(0), "d"(Name) : "memory", "cc");
  uint16_t ax = 0x4000;
  asm volatile("int $0x21" : "+a"(ax) : "b"(handle), "c"(sizeof Vectors), "d"(Vectors) : "memory", "cc");
  ax = 0x3E00;
  asm volatile("int $0x21" : "+a"(ax) : "b"(handle) : "memory", "cc");
}
