#include "platform/posix/host_signals.h"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

static_assert(sizeof(void*) == 8, "the kernel's struct sigaction of x86-64");

// Where a handler returns to: the kernel's rt_sigreturn (15), which it needs
// named in every disposition with a handler.
extern "C" void ReturnFromSignalHandler();
asm(".text\n"
    ".type ReturnFromSignalHandler, @function\n"
    "ReturnFromSignalHandler:\n"
    "  mov $15, %eax\n"
    "  syscall\n");

namespace host_signals {

namespace {

constexpr unsigned long kHasRestorer = 0x04000000;  // SA_RESTORER, which libc headers keep to themselves

long Call(long number, long a, const void* b, void* c, long d) { return syscall(number, a, b, c, d); }

}  // namespace

int SetDisposition(int signal, void (*handler)(int), unsigned long flags, Disposition* was) {
  const Disposition set{handler, flags | kHasRestorer, ReturnFromSignalHandler, 0};
  return static_cast<int>(Call(SYS_rt_sigaction, signal, &set, was, sizeof set.mask));
}

int DispositionOf(int signal, Disposition& is) {
  return static_cast<int>(Call(SYS_rt_sigaction, signal, nullptr, &is, sizeof is.mask));
}

void RestoreDisposition(int signal, const Disposition& was) {
  Call(SYS_rt_sigaction, signal, &was, nullptr, sizeof was.mask);
}

void UnblockSignal(int signal) {
  const unsigned long mask = 1UL << (signal - 1);
  Call(SYS_rt_sigprocmask, SIG_UNBLOCK, &mask, nullptr, sizeof mask);
}

void RaiseSignal(int signal) { syscall(SYS_tkill, syscall(SYS_gettid), signal); }

}  // namespace host_signals
