// The build-time data block. Each stub template is compiled with its own table
// capacity; zevpack picks the smallest template that holds the package.
#include "unpack/package_layout.h"

#include "platform/memory.h"

#ifndef ZEV_ENTRY_CAPACITY
#error "ZEV_ENTRY_CAPACITY must be set"
#endif

namespace {

struct BuildDataBlock {
  BuildDataHeader header;
  PackageEntry entries[ZEV_ENTRY_CAPACITY];
};

constexpr BuildDataHeader PlaceholderHeader() {
  BuildDataHeader h{};
  for (int i = 0; i < 16; ++i) h.signature[i] = kBuildDataSignature[i];
  h.blockBytes = sizeof(BuildDataBlock);
  h.entryCapacity = ZEV_ENTRY_CAPACITY;
  return h;
}

}  // namespace

// Not const, so the block is in the image's data and not folded into the code.
__attribute__((used, aligned(16))) BuildDataBlock zev_build_data = {PlaceholderHeader(), {}};

namespace {

template <typename T>
T* Opaque(T* p) {
  // Hides where the pointer came from, so no read sees the placeholder values.
  asm volatile("" : "+r"(p));
  return p;
}

}  // namespace

BuildDataHeader* BuildData() { return Opaque(&zev_build_data.header); }
PackageEntry* EntryTable() { return Opaque(zev_build_data.entries); }

namespace {

// Entries before this one were handed back already.
int32_t ReleasedBefore = 1;
constexpr int32_t kEntriesPerPage = 4096 / sizeof(PackageEntry);

}  // namespace

void ReleaseEntriesBefore(int32_t number) {
  if (number > ZEV_ENTRY_CAPACITY + 1) number = ZEV_ENTRY_CAPACITY + 1;
  // One call per page passed, not per entry. The range starts at the table, so a
  // page that an earlier range only partly covered is handed back now.
  if (number - ReleasedBefore < kEntriesPerPage) return;
  PackageEntry* table = EntryTable();
  ReleaseReadData(table, table + (number - 1));
  ReleasedBefore = number;
}
