// What every DOS test helper leaves for the test to read: a file of its own,
// created (or emptied) and written whole through DOS.
#pragma once

#include <stdint.h>

#include "platform/dos/machine.h"

inline void WriteWholeFile(const char* name, const void* bytes, uint16_t count) {
  PrepareRegisters(0x3C00);
  Regs.dx = Near(name);
  CallDos();
  const uint16_t handle = Regs.ax;
  PrepareRegisters(0x4000);
  Regs.bx = handle;
  Regs.cx = count;
  Regs.dx = Near(bytes);
  CallDos();
  PrepareRegisters(0x3E00);
  Regs.bx = handle;
  CallDos();
}
