// The DOS installer's entry point. It reads no arguments, environment or settings:
// everything that differs between packages is in its build-time data. The Linux
// one, linux_main.cc, starts the same way when it is given no argument.
// Run-time error places in this module read 0005:line.
#define ZEV_MODULE 0x0005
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
