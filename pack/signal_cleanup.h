// Work files that must not outlive zevpack. While a RemovedOnSignal is alive,
// SIGINT, SIGTERM or SIGHUP removes its file (or empty directory) before the
// signal ends zevpack as it would have without it. Removal is by name, relative
// to a directory descriptor the caller keeps open, so it reaches the place meant
// even after the current directory has changed.
#pragma once

#include <fcntl.h>
#include <signal.h>

#include <string>

class RemovedOnSignal {
 public:
  // directory: a descriptor held open for as long as this lives, or AT_FDCWD
  // with an absolute name.
  RemovedOnSignal(int directory, const std::string& name, bool isDirectory = false);
  ~RemovedOnSignal() { Keep(); }
  RemovedOnSignal(const RemovedOnSignal&) = delete;
  RemovedOnSignal& operator=(const RemovedOnSignal&) = delete;

  // The work is done with it: a signal from now on leaves it.
  void Keep();

 private:
  int slot_ = -1;
};

// Holds those signals back while alive, so that making a work file and
// registering it, or renaming it into place and letting it go, is one step.
class SignalsHeld {
 public:
  SignalsHeld();
  ~SignalsHeld();
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t before_;
};
