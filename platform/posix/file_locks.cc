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
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/posix/host_files.h"

namespace host_files {

namespace {

constexpr int kHeldLocks = 8;  // beyond the three files the installer has open at once

struct HeldLock {
  bool used;
  bool identityKnown;  // a file made new here is only looked at when asked about
  uint64_t device;
  uint64_t inode;
  int fd;         // shares the locked open file description
  int openCount;  // file variables open on the file now: never let go of meanwhile
  uint32_t id;    // unique among the holds, so that a stale one is never unpinned
  uint32_t lastUse;
};

HeldLock heldLocks[kHeldLocks];
uint32_t lockClock = 0;

HeldLock* HeldLockOf(uint64_t device, uint64_t inode) {
  for (HeldLock& held : heldLocks) {
    if (!held.used) continue;
    if (!held.identityKnown) {
      struct stat st;
      if (StatOf(held.fd, st) != 0) continue;
      held.device = st.st_dev;
      held.inode = st.st_ino;
      held.identityKnown = true;
    }
    if (held.device == device && held.inode == inode) return &held;
  }
  return nullptr;
}

HeldLock* HeldLockWithId(uint32_t id) {
  for (HeldLock& held : heldLocks)
    if (held.used && held.id == id) return &held;
  return nullptr;
}

void LetGo(HeldLock& held) {
  close(held.fd);
  held = HeldLock{};
}

// Keeps fd's lock in a slot of its own, the least recently used closed file's
// when none is free: its descriptor number is taken over by dup3, which lets go
// of the old lock in the same call. 0 when no slot could keep it.
uint32_t Hold(int fd, bool identityKnown, uint64_t device, uint64_t inode, int openCount) {
  HeldLock* slot = nullptr;
  for (HeldLock& held : heldLocks) {
    if (!held.used) {
      slot = &held;
      break;
    }
    if (held.openCount == 0 && (slot == nullptr || held.lastUse < slot->lastUse)) slot = &held;
  }
  if (slot == nullptr) return 0;  // all in use: the lock lasts while the file is open
  // The plain system calls: the C library's fcntl sets close-on-exec a second time.
  const int copy = slot->used ? static_cast<int>(syscall(SYS_dup3, fd, slot->fd, O_CLOEXEC))
                              : static_cast<int>(syscall(SYS_fcntl, fd, F_DUPFD_CLOEXEC, 0));
  if (copy < 0) return 0;
  *slot = HeldLock{true, identityKnown, device, inode, copy, openCount, ++lockClock, lockClock};
  return slot->id;
}

}  // namespace

// A file system that keeps no locks cannot be found locked.
bool TakeLock(int fd) {
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  if (syscall(SYS_fcntl, fd, F_OFD_SETLK, &lock) == 0) return true;
  return errno != EAGAIN && errno != EACCES;
}

bool LockAndHold(int fd, const struct stat& st) {
  if (HeldLock* earlier = HeldLockOf(st.st_dev, st.st_ino)) {
    if (earlier->openCount > 0) return false;
    LetGo(*earlier);  // this program's own closed file, made anew
  }
  if (!TakeLock(fd)) return false;
  Hold(fd, true, st.st_dev, st.st_ino, 0);
  return true;
}

// A file just created cannot be one this program holds: its inode number was
// free, and a held descriptor keeps the number of its own file taken.
int LockAndHoldNew(int fd) {
  if (!TakeLock(fd)) return -1;
  return static_cast<int>(Hold(fd, false, 0, 0, 1));
}

bool HoldsLock(const struct stat& st) { return HeldLockOf(st.st_dev, st.st_ino) != nullptr; }

uint32_t PinHeldLock(const struct stat& st) {
  HeldLock* held = HeldLockOf(st.st_dev, st.st_ino);
  if (held == nullptr) return 0;
  ++held->openCount;
  held->lastUse = ++lockClock;
  return held->id;
}

void UnpinHeldLock(uint32_t id) {
  if (HeldLock* held = HeldLockWithId(id)) {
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
