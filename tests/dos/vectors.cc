// VECTORS.COM FILE: writes where int 1Bh and int 23h point (offset and segment of
// each, 8 bytes) to FILE, so a test can see them before and after a program.
#include <stdint.h>

#include "platform/dos/machine.h"
#include "tests/dos/write_file.h"

namespace {

uint16_t Vectors[4];
char Name[128];

void GetVector(uint8_t number, uint16_t* at) {
  PrepareRegisters(static_cast<uint16_t>(0x3500 | number));
  CallDos();
  at[0] = Regs.bx;
  at[1] = Regs.es;
}

}  // namespace

int main() {
  const uint16_t prefix = DosPspSegment;
  const uint8_t length = PeekByte(prefix, 0x80);
  uint8_t n = 0;
  for (uint8_t i = 1; i <= length && n < sizeof Name - 1; ++i) {
    const char c = static_cast<char>(PeekByte(prefix, static_cast<uint16_t>(0x80 + i)));
    if (c != ' ' && c != '\r') Name[n++] = c;
  }
  GetVector(0x1B, &Vectors[0]);
  GetVector(0x23, &Vectors[2]);
  WriteWholeFile(Name, Vectors, sizeof Vectors);
  return 0;
}
