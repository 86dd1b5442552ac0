// ZEV-INFO.EXE for the DOS tests: proves that it ran, and with how much memory,
// by writing C:\INFO.TXT: "ran", then the paragraphs its memory block could grow
// to (what the installer left free), as five decimal digits.
#include <stdint.h>

#include "platform/dos/machine.h"

int main() {
  // DOS gave the program the largest block there was; asking for more than can
  // be answers with the most it could have.
  uint16_t largest = 0xFFFF;
  uint16_t ax = 0x4A00;
  asm volatile("pushw %%es\n\tmovw %w2, %%es\n\tint $0x21\n\tpopw %%es"
               : "+a"(ax), "+b"(largest)
               : "r"(DosPspSegment)
               : "memory", "cc");
  char text[] = "ran 00000\r\n";
  for (int i = 8; i >= 4; --i) {
    text[i] = static_cast<char>('0' + largest % 10);
    largest = static_cast<uint16_t>(largest / 10);
  }
  const char name[] = "C:\\INFO.TXT";
  uint16_t handle = 0x3C00;
  asm volatile("int $0x21" : "+a"(handle) : "c"(0), "d"(name) : "memory", "cc");
  uint16_t write = 0x4000;
  asm volatile("int $0x21" : "+a"(write) : "b"(handle), "c"(sizeof text - 1), "d"(text) : "memory", "cc");
  uint16_t close = 0x3E00;
  asm volatile("int $0x21" : "+a"(close) : "b"(handle) : "memory", "cc");
  return 0;
}
