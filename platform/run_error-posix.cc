// The run-time error stop and the program's end: what was written reaches the
// disk, the terminal gets its own mode back, and the message names the code and
// the failing operation's place.
#include <errno.h>
#include <signal.h>
#include <unistd.h>

#include "platform/console.h"
#include "platform/files-posix.h"

namespace {

using host_files::CompareBytes;

void WriteAll(int fd, const char* bytes, int count) {
  while (count > 0) {
    const ssize_t n = write(fd, bytes, static_cast<size_t>(count));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes += n;
    count -= static_cast<int>(n);
  }
}

// The module numbers of the run-time error place, by source file name.
struct ModuleNumber {
  const char* file;
  uint16_t number;
};

constexpr ModuleNumber kModules[] = {
    {"main_sequence.cc", 1},
    {"separation.cc", 2},
    {"unpacking.cc", 3},
    {"word_stream.cc", 4},
};
constexpr uint16_t kOtherModule = 0x00FF;

uint16_t ModuleOf(const char* file) {
  if (file == nullptr) return kOtherModule;
  const char* base = file;
  for (const char* p = file; *p != 0; ++p)
    if (*p == '/' || *p == '\\') base = p + 1;
  for (const ModuleNumber& module : kModules)
    if (CompareBytes(base, module.file) == 0) return module.number;
  return kOtherModule;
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
  PutHex4(message + 21, ModuleOf(at.file));
  PutHex4(message + 26, at.line & 0xFFFF);
  WriteAll(1, message, sizeof message - 1);
  _exit(code);
}
