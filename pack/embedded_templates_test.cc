#include <gtest/gtest.h>

#include <elf.h>

#include <cstring>

#include "pack/stub_template.h"

namespace {

// The stub finds its block at the end of what its program headers load, so the
// template must be exactly that: nothing loaded lies past its end, and nothing
// unloaded follows the last segment.
TEST(EmbeddedTemplates, OneLinuxTemplateEndingWhereItsLoadedSegmentsEnd) {
  std::vector<StubTemplate> templates = EmbeddedTemplates();
  ASSERT_EQ(templates.size(), 1u);
  EXPECT_EQ(templates[0].target, "linux");
  std::span<const uint8_t> image = templates[0].image;
  Elf64_Ehdr header;
  ASSERT_GE(image.size(), sizeof header);
  std::memcpy(&header, image.data(), sizeof header);
  ASSERT_EQ(std::memcmp(header.e_ident, ELFMAG, SELFMAG), 0);
  EXPECT_EQ(header.e_shnum, 0);
  uint64_t end = 0;
  for (unsigned i = 0; i < header.e_phnum; ++i) {
    Elf64_Phdr segment;
    ASSERT_LE(header.e_phoff + (i + 1) * sizeof segment, image.size());
    std::memcpy(&segment, image.data() + header.e_phoff + i * sizeof segment, sizeof segment);
    if (segment.p_type == PT_LOAD) end = std::max<uint64_t>(end, segment.p_offset + segment.p_filesz);
#ifndef ZEV_SANITIZED_STUB
    EXPECT_NE(segment.p_type, static_cast<uint32_t>(PT_INTERP)) << "the stub needs no program interpreter";
    EXPECT_NE(segment.p_type, static_cast<uint32_t>(PT_DYNAMIC)) << "the stub links no shared library";
#endif
  }
  EXPECT_EQ(end, image.size());
}

}  // namespace
