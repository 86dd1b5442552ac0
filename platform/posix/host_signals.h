// Signal dispositions, the signal mask and raise as the kernel's own calls.
// musl's wrappers also guard the signals its threads and cancellation use, which
// a program of one thread never sees, at about a kilobyte of the installer.
#pragma once

namespace host_signals {

// The kernel's struct sigaction of x86-64: no union of handlers, a mask of one word.
struct Disposition {
  void (*handler)(int);
  unsigned long flags;
  void (*restorer)();
  unsigned long mask;
};

// Sets signal to handler (or SIG_DFL, SIG_IGN) with flags and nothing else
// blocked while it runs, and gives the disposition it had in was if asked;
// 0, or -1 with errno, as sigaction.
int SetDisposition(int signal, void (*handler)(int), unsigned long flags, Disposition* was = nullptr);
int DispositionOf(int signal, Disposition& is);
// Puts back what SetDisposition gave in was.
void RestoreDisposition(int signal, const Disposition& was);
void UnblockSignal(int signal);
void RaiseSignal(int signal);

}  // namespace host_signals
