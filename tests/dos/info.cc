// ZEV-INFO.EXE for the DOS tests: proves that it ran, and with how much memory,
// by writing C:\INFO.TXT: "ran", then the paragraphs its memory block could grow
// to (what the installer left free), as five decimal digits.
#include <stdint.h>

#include "platform/dos/machine.h"
#include "tests/dos/write_file.h"

int main() {
  // DOS gave the program the largest block there was; asking for more than can
  // be answers with the most it could have.
  PrepareRegisters(0x4A00);
  Regs.bx = 0xFFFF;
  Regs.es = DosPspSegment;
  CallDos();
  uint16_t largest = Regs.bx;
  char text[] = "ran 00000\r\n";
  for (int i = 8; i >= 4; --i) {
    text[i] = static_cast<char>('0' + largest % 10);
    largest = static_cast<uint16_t>(largest / 10);
  }
  WriteWholeFile("C:\\INFO.TXT", text, sizeof text - 1);
  return 0;
}
