// ZEV-INFO.EXE for the DOS tests: proves that it ran, and with how much memory,
// by writing C:\INFO.TXT: "ran", then the largest block DOS could still give it
// in paragraphs, as five decimal digits.
#include <stdint.h>

int main() {
  uint16_t largest = 0xFFFF;
  uint16_t ax = 0x4800;
  asm volatile("int $0x21" : "+a"(ax), "+b"(largest) : : "memory", "cc");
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
