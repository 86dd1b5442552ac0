// The signals that end zevpack held back for a while, so that what it is making
// is whole or gone before one takes effect.
#pragma once

#include <signal.h>

class HeldSignals {
 public:
  // SIGINT, SIGTERM, SIGHUP and SIGQUIT, and SIGCHLD for a caller that waits on a child.
  HeldSignals() {
    sigemptyset(&set_);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD}) sigaddset(&set_, sig);
    ::sigprocmask(SIG_BLOCK, &set_, &previous_);
  }
  // A signal that came meanwhile takes effect now.
  ~HeldSignals() { ::sigprocmask(SIG_SETMASK, &previous_, nullptr); }
  HeldSignals(const HeldSignals&) = delete;
  HeldSignals& operator=(const HeldSignals&) = delete;

  const sigset_t& Set() const { return set_; }
  const sigset_t& Previous() const { return previous_; }

 private:
  sigset_t set_;
  sigset_t previous_;
};
