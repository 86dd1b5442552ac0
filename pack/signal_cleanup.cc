/*
 * Removes registered work files and directories when SIGINT, SIGTERM or SIGHUP ends the process.
 * RemovedOnSignal fills a slot in a fixed table and Keep frees it; the handler empties the table,
 * then lets the signal take its default effect. SignalsHeld blocks the same signals while it
 * lives, so the handler waits until it is gone.
 */
#include "pack/signal_cleanup.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <stdexcept>

namespace {

// Fixed slots, so the handler touches no allocator; a command holds only a few
// work files at a time.
constexpr int kSlots = 64;

struct Slot {
  std::atomic<bool> used{false};
  unsigned long order = 0;  // later work files stand inside earlier work directories
  int directory = AT_FDCWD;
  bool isDirectory = false;
  char name[PATH_MAX] = {};
};

Slot slots[kSlots];
unsigned long registered = 0;
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Works from the newest slot back, since AT_REMOVEDIR needs a directory that is already empty.
void RemoveAndEnd(int signal) {
  for (;;) {
    int latest = -1;
    for (int i = 0; i < kSlots; ++i)
      if (slots[i].used.load() && (latest < 0 || slots[i].order > slots[latest].order)) latest = i;
    if (latest < 0) break;
    ::unlinkat(slots[latest].directory, slots[latest].name, slots[latest].isDirectory ? AT_REMOVEDIR : 0);
    // Freed even when unlinkat failed, or the loop would pick this slot forever.
    slots[latest].used.store(false);
  }
  // The raised signal stays pending until the handler returns, then ends the process, so the
  // parent sees a death by signal.
  struct sigaction plain {};
  plain.sa_handler = SIG_DFL;
  ::sigemptyset(&plain.sa_mask);
  ::sigaction(signal, &plain, nullptr);
  ::raise(signal);
}

void InstallOnce() {
  static const bool installed = [] {
    struct sigaction action {};
    action.sa_handler = RemoveAndEnd;
    ::sigemptyset(&action.sa_mask);
    // Blocking all three keeps a second signal from interrupting the removal.
    for (int s : kSignals) ::sigaddset(&action.sa_mask, s);
    for (int s : kSignals) {
      struct sigaction before {};
      ::sigaction(s, nullptr, &before);
      // A signal ignored by whoever started zevpack stays ignored.
      if (before.sa_handler != SIG_IGN) ::sigaction(s, &action, nullptr);
    }
    return true;
  }();
  (void)installed;
}

}  // namespace

RemovedOnSignal::RemovedOnSignal(int directory, const std::string& name, bool isDirectory) {
  if (name.size() >= PATH_MAX) throw std::length_error("a work file's name is longer than a path may be");
  InstallOnce();
  for (int i = 0; i < kSlots; ++i) {
    if (slots[i].used.load()) continue;
    slots[i].directory = directory;
    slots[i].isDirectory = isDirectory;
    slots[i].order = ++registered;
    std::memcpy(slots[i].name, name.c_str(), name.size() + 1);
    // Set last, so a signal arriving midway finds no half-filled slot.
    slots[i].used.store(true);
    slot_ = i;
    return;
  }
  throw std::length_error("more work files at once than zevpack can remove on a signal");
}

void RemovedOnSignal::Keep() {
  if (slot_ >= 0) slots[slot_].used.store(false);
  slot_ = -1;
}

SignalsHeld::SignalsHeld() {
  sigset_t held;
  ::sigemptyset(&held);
  for (int s : kSignals) ::sigaddset(&held, s);
  ::sigprocmask(SIG_BLOCK, &held, &before_);
}

// Restoring the earlier mask, not unblocking outright, lets holders nest.
SignalsHeld::~SignalsHeld() { ::sigprocmask(SIG_SETMASK, &before_, nullptr); }
