/*
 * Loops over write and pread, since either may move fewer bytes than asked, until the count is
 * met, a call fails or a read meets the file's end.
 */
#include "pack/file_io.h"

#include <cerrno>

int WriteAll(int fd, const void* bytes, size_t count) {
  const auto* at = static_cast<const uint8_t*>(bytes);
  while (count > 0) {
    ssize_t done = ::write(fd, at, count);
    if (done < 0 && errno == EINTR) continue;
    if (done < 0) return errno;
    // Without this exit, a write that keeps moving nothing would loop forever.
    if (done == 0) return ENOSPC;
    at += done;
    count -= static_cast<size_t>(done);
  }
  return 0;
}

int64_t ReadAt(int fd, uint64_t offset, void* out, size_t count) {
  auto* at = static_cast<uint8_t*>(out);
  size_t done = 0;
  while (done < count) {
    // With 30 of 50 bytes read from offset 100, this asks for 20 at 130.
    ssize_t got = ::pread(fd, at + done, count - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return static_cast<int64_t>(done);
}
