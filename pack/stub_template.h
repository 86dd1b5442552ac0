// A stub template: the installer program of one target, without any data block.
// The block of an installer begins at the template's size.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

struct StubTemplate {
  std::string target;  // "linux" or "dos"
  std::span<const uint8_t> image;
};

// The templates built into zevpack, one per target.
std::vector<StubTemplate> EmbeddedTemplates();

// zevpack's own information programs, one per target: each shows the text that
// follows its image in its file, a screen at a time.
std::vector<StubTemplate> EmbeddedInfoPrograms();
