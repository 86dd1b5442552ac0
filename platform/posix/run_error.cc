// The run-time error stop and the program's end: what was written reaches the
// disk, the terminal gets its own mode back, and the message names the code and
// the failing operation's place; a second line on standard error says in host
// terms what failed and what to do.
#include <errno.h>
#include <signal.h>
#include <unistd.h>

#include "platform/emulated/console.h"
#include "platform/posix/host_files.h"
#include "platform/posix/host_signals.h"
#include "platform/run_error_message.h"

namespace {

const Text* erasedAtStop = nullptr;

[[noreturn]] void Stop(int code, CallPlace at, bool byFailure) {
  // What the program wrote before the failing operation stays on disk.
  FlushOpenFiles();
  ConsoleFlush();
  ConsoleRestore();
  // A standard output whose reader is gone loses the message; SIGPIPE must not
  // take the exit code with it.
  host_signals::SetDisposition(SIGPIPE, SIG_IGN, 0);
  char message[kRunErrorMessageRoom];
  const int length = FormatRunError(code, at, "\n", message);
  WriteToStream(1, message, length);
  const char* line = nullptr;
  if (const int lineLength = host_files::DescribeStop(code, byFailure, line); lineLength > 0)
    WriteToStream(2, line, lineLength);
  if (erasedAtStop != nullptr) {
    FileVar erased;
    BindName(erased, *erasedAtStop);
    IoChecking = false;
    EraseFile(erased);
  }
  _exit(code);
}

}  // namespace

void WriteToStream(int stream, const char* bytes, int count) {
  while (count > 0) {
    const ssize_t n = write(stream, bytes, static_cast<size_t>(count));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes += n;
    count -= static_cast<int>(n);
  }
}

void EraseAtRunError(const Text& name) { erasedAtStop = &name; }

void EndProgram(int code) {
  FlushOpenFiles();
  ConsoleFlush();
  ConsoleRestore();
  _exit(code);
}

void RunError(int code, CallPlace at) { Stop(code, at, false); }

namespace host_files {

void StopForFailure(int code, CallPlace at) { Stop(code, at, true); }

}  // namespace host_files
