// The one way zevpack holds a file descriptor and moves bytes through it, so
// every command closes what it opens and retries what a signal interrupts.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>

class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() { Reset(); }
  Descriptor(Descriptor&& other) noexcept : fd_(other.Release()) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) {
      Reset();
      fd_ = other.Release();
    }
    return *this;
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  int Get() const { return fd_; }
  int Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void Reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// Writes all count bytes. Returns 0, or the errno of the write that failed (ENOSPC
// for one that moved nothing). Safe in a signal handler and a forked child.
int WriteAll(int fd, const void* bytes, size_t count);

// Reads up to count bytes at offset, fewer only where the file ends. Returns how
// many, or -1 with errno set.
int64_t ReadAt(int fd, uint64_t offset, void* out, size_t count);
