#include "platform/memory.h"

#include <fcntl.h>
#include <stdint.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

constexpr uint64_t kPagePresent = 1ULL << 63;
constexpr uint64_t kPageFromFile = 1ULL << 61;
constexpr int kPagesPerLook = 64;

uintptr_t PageSize() {
  static uintptr_t size = 0;
  if (size == 0) size = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  return size;
}

int PageMap() {
  static int fd = -2;
  if (fd == -2) fd = open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
  return fd;
}

}  // namespace

void ReleaseReadData(const void* start, const void* end) {
  const uintptr_t pageSize = PageSize();
  // Only whole pages inside the range: a page shared with other data stays.
  uintptr_t page = (reinterpret_cast<uintptr_t>(start) + pageSize - 1) & ~(pageSize - 1);
  const uintptr_t last = reinterpret_cast<uintptr_t>(end) & ~(pageSize - 1);
  const int map = PageMap();
  if (map < 0) return;  // without the page map nothing is known to be safe to drop
  uint64_t entries[kPagesPerLook];
  while (page < last) {
    uintptr_t count = (last - page) / pageSize;
    if (count > kPagesPerLook) count = kPagesPerLook;
    const off_t at = static_cast<off_t>(page / pageSize * sizeof(uint64_t));
    if (pread(map, entries, count * sizeof(uint64_t), at) != static_cast<ssize_t>(count * sizeof(uint64_t))) return;
    uintptr_t run = page;  // start of the pages that may go, up to page
    for (uintptr_t i = 0; i < count; ++i, page += pageSize) {
      // A page still as the file holds it can be dropped and read again; one the
      // program changed is its own copy, and dropping it would lose the change.
      const bool changed = (entries[i] & kPagePresent) != 0 && (entries[i] & kPageFromFile) == 0;
      if (changed) {
        if (page > run) madvise(reinterpret_cast<void*>(run), page - run, MADV_DONTNEED);
        run = page + pageSize;
      }
    }
    if (page > run) madvise(reinterpret_cast<void*>(run), page - run, MADV_DONTNEED);
  }
}
