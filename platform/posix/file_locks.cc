// Exclusive locks: one installer per directory. Every file the program creates or
// opens for writing is locked (an open file description lock) before it is
// emptied, so a second installer that meets TEMPINST.ZEV or TEMPUNP.TMP of a first
// one stops with code 5 before writing to it. Those files are closed and opened
// again between the steps that use them; so each lock is held on a descriptor of
// its own until the name is erased or the program ends. Being a property of the
// operations, it needs nothing from the program and nothing on DOS, where one
// program runs at a time. Entries take a lock too, and let go of it a few files
// later.
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "platform/posix/host_files.h"

namespace host_files {

namespace {

constexpr int kHeldLocks = 8;  // beyond the three files the installer has open at once

struct HeldLock {
  bool used;
  uint64_t device;
  uint64_t inode;
  int fd;         // shares the locked open file description
  int openCount;  // file variables open on the file now: never let go of meanwhile
  uint32_t lastUse;
};

HeldLock heldLocks[kHeldLocks];
uint32_t lockClock = 0;

HeldLock* HeldLockOf(uint64_t device, uint64_t inode) {
  for (HeldLock& held : heldLocks)
    if (held.used && held.device == device && held.inode == inode) return &held;
  return nullptr;
}

void LetGo(HeldLock& held) {
  close(held.fd);
  held = HeldLock{};
}

}  // namespace

// A file system that keeps no locks cannot be found locked.
bool TakeLock(int fd) {
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  if (fcntl(fd, F_OFD_SETLK, &lock) == 0) return true;
  return errno != EAGAIN && errno != EACCES;
}

bool LockAndHold(int fd, const struct stat& st) {
  if (HeldLock* earlier = HeldLockOf(st.st_dev, st.st_ino)) {
    if (earlier->openCount > 0) return false;
    LetGo(*earlier);  // this program's own closed file, made anew
  }
  if (!TakeLock(fd)) return false;
  HeldLock* slot = nullptr;
  for (HeldLock& held : heldLocks) {
    if (!held.used) {
      slot = &held;
      break;
    }
    if (held.openCount == 0 && (slot == nullptr || held.lastUse < slot->lastUse)) slot = &held;
  }
  if (slot == nullptr) return true;  // all in use: the lock lasts while the file is open
  if (slot->used) LetGo(*slot);
  const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return true;
  *slot = HeldLock{true, static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), copy, 0, ++lockClock};
  return true;
}

bool HoldsLock(const struct stat& st) { return HeldLockOf(st.st_dev, st.st_ino) != nullptr; }

bool PinHeldLock(const struct stat& st) {
  HeldLock* held = HeldLockOf(st.st_dev, st.st_ino);
  if (held == nullptr) return false;
  ++held->openCount;
  held->lastUse = ++lockClock;
  return true;
}

void UnpinHeldLock(uint64_t device, uint64_t inode) {
  if (HeldLock* held = HeldLockOf(device, inode)) {
    if (held->openCount > 0) --held->openCount;
    held->lastUse = ++lockClock;
  }
}

void LetGoOfErased(const struct stat& st) {
  if (HeldLock* held = HeldLockOf(st.st_dev, st.st_ino)) LetGo(*held);
}

void LetGoOfClosedFiles() {
  for (HeldLock& held : heldLocks)
    if (held.used && held.openCount == 0) LetGo(held);
}

}  // namespace host_files
