// The build-time data block. Each stub template is compiled with its own table
// capacity; zevpack picks the smallest template that holds the package.
#include "unpack/package_layout.h"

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
