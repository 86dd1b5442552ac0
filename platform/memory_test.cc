#include "platform/memory.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

namespace {

// Data the program changed is its own copy: handing it back must not lose it.
TEST(MemoryTest, ReleasingKeepsWhatTheProgramWrote) {
  const long page = sysconf(_SC_PAGESIZE);
  const size_t bytes = static_cast<size_t>(page) * 8;
  auto* data = static_cast<unsigned char*>(
      mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(data, MAP_FAILED);
  for (size_t i = 0; i < bytes; ++i) data[i] = static_cast<unsigned char>(i * 7 + 3);
  ReleaseReadData(data, data + bytes);
  for (size_t i = 0; i < bytes; ++i) ASSERT_EQ(data[i], static_cast<unsigned char>(i * 7 + 3)) << "byte " << i;
  munmap(data, bytes);
}

// The resident size of the mapping that starts at address, from the kernel's own
// accounting of this process.
long MappingResidentKiB(const void* address) {
  std::ifstream smaps("/proc/self/smaps");
  char prefix[32];
  std::snprintf(prefix, sizeof prefix, "%lx-", reinterpret_cast<unsigned long>(address));
  bool inside = false;
  for (std::string line; std::getline(smaps, line);) {
    if (line.rfind(prefix, 0) == 0) inside = true;
    if (inside && line.rfind("Rss:", 0) == 0) return std::stol(line.substr(4));
  }
  return -1;
}

// Pages of a file mapping that were only read leave the resident set, those the
// program wrote stay, and everything reads back as it was.
TEST(MemoryTest, OnlyPagesStillAsTheFileHoldsThemAreHandedBack) {
  char path[] = "/tmp/zev-memory-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  unlink(path);
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t bytes = page * 16;
  std::string content(bytes, '\0');
  for (size_t i = 0; i < bytes; ++i) content[i] = static_cast<char>(i % 251);
  ASSERT_EQ(write(fd, content.data(), bytes), static_cast<ssize_t>(bytes));
  auto* data = static_cast<unsigned char*>(mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0));
  ASSERT_NE(data, MAP_FAILED);
  unsigned sum = 0;
  for (size_t i = 0; i < bytes; i += page) sum += data[i];
  data[3 * page] = 'W';  // one page becomes the program's own copy
  content[3 * page] = 'W';
  ASSERT_EQ(MappingResidentKiB(data), static_cast<long>(bytes / 1024));

  ReleaseReadData(data, data + bytes);

  EXPECT_EQ(MappingResidentKiB(data), static_cast<long>(page / 1024)) << "only the changed page stays";
  EXPECT_EQ(std::memcmp(data, content.data(), bytes), 0);
  EXPECT_GT(sum, 0u);
  munmap(data, bytes);
  close(fd);
}

}  // namespace
