// The program's own file on DOS: its path from the environment block, and its
// image as the MZ header declares it (the header and the load module).
#include "platform/files.h"
#include "platform/dos/machine.h"
#include "platform/own_image.h"

// Set by the linker script from the same sum that it writes into the header.
extern "C" char __declared_image_bytes[];

void OwnPath(Text& path) {
  const uint16_t environment = PeekWord(DosPspSegment, 0x2C);
  uint16_t at = 0;
  // The variables, each ended by a NUL, the whole list by a second NUL; then a
  // count word and the program's full path.
  while (PeekByte(environment, at) != 0) {
    while (PeekByte(environment, at) != 0) ++at;
    ++at;
  }
  at = static_cast<uint16_t>(at + 3);
  path.length = 0;
  for (uint8_t c; (c = PeekByte(environment, at)) != 0 && path.length < Text::capacity; ++at) AppendChar(path, c);
}


int32_t OwnImageSize() { return static_cast<int32_t>(reinterpret_cast<uintptr_t>(__declared_image_bytes)); }
