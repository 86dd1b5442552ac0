// A stub template: the installer program with an empty data block, one per
// entry-table capacity.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

struct StubTemplate {
  int capacity;  // entry records its data block has room for
  std::span<const uint8_t> image;
};

// The templates built into zevpack, smallest capacity first.
std::vector<StubTemplate> EmbeddedTemplates();
