// The installer's entry point. It reads no arguments, environment or settings:
// everything that differs between packages is in its build-time data.
#include "platform/files.h"
#include "platform/screen.h"
#include "screen/line_editor.h"
#include "unpack/main_sequence.h"

int main() {
  StartFiles();
  InitScreen();
  InitLineEditor();
  RunMainSequence();
}
