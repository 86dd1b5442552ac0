// The run-time error stop and the program's end: what was written reaches the
// disk, the terminal gets its own mode back, and the message names the code and
// the failing operation's place.
#include <errno.h>
#include <signal.h>
#include <unistd.h>

#include "platform/console.h"
#include "platform/files-posix.h"

namespace {

void WriteAll(int fd, const char* bytes, int count) {
  while (count > 0) {
    const ssize_t n = write(fd, bytes, static_cast<size_t>(count));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes += n;
    count -= static_cast<int>(n);
  }
}

void PutHex4(char* out, uint32_t value) {
  static const char digits[] = "0123456789ABCDEF";
  for (int i = 3; i >= 0; --i) {
    out[i] = digits[value & 15];
    value >>= 4;
  }
}

}  // namespace

void EndProgram(int code) {
  FlushOpenFiles();
  ConsoleFlush();
  ConsoleRestore();
  _exit(code);
}

void RunError(int code, CallPlace at) {
  // What the program wrote before the failing operation stays on disk.
  FlushOpenFiles();
  ConsoleFlush();
  ConsoleRestore();
  // A standard output whose reader is gone loses the message; SIGPIPE must not
  // take the exit code with it.
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, nullptr);
  char message[] = "Runtime error 000 at 0000:0000.\n";
  const int shown = code < 0 ? 0 : code % 1000;
  message[14] = static_cast<char>('0' + shown / 100);
  message[15] = static_cast<char>('0' + shown / 10 % 10);
  message[16] = static_cast<char>('0' + shown % 10);
  PutHex4(message + 21, at.module);
  PutHex4(message + 26, at.line & 0xFFFF);
  WriteAll(1, message, sizeof message - 1);
  _exit(code);
}
