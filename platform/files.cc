// What the file operations of every host share.
#include "platform/files.h"

void BindName(FileVar& f, const Text& name) {
  Assign(f.name, name);
  f.handle = -1;
  f.open = false;
  if (f.recordSize == 0) f.recordSize = 1;
}
