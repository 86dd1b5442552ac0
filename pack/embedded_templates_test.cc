#include <gtest/gtest.h>

#include <elf.h>

#include <cstring>

#include "pack/stub_template.h"

namespace {

const StubTemplate* TemplateFor(const std::vector<StubTemplate>& templates, const std::string& target) {
  for (const StubTemplate& stub : templates)
    if (stub.target == target) return &stub;
  return nullptr;
}

TEST(EmbeddedTemplates, OneTemplatePerTarget) {
  std::vector<StubTemplate> templates = EmbeddedTemplates();
  ASSERT_EQ(templates.size(), 2u);
  EXPECT_EQ(templates[0].target, "linux");
  EXPECT_EQ(templates[1].target, "dos");
}

// The stub finds its block at the end of what its program headers load, so the
// template must be exactly that: nothing loaded lies past its end, and nothing
// unloaded follows the last segment.
TEST(EmbeddedTemplates, TheLinuxTemplateEndsWhereItsLoadedSegmentsEnd) {
  std::vector<StubTemplate> templates = EmbeddedTemplates();
  const StubTemplate* linux = TemplateFor(templates, "linux");
  ASSERT_NE(linux, nullptr);
  std::span<const uint8_t> image = linux->image;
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

// The DOS stub finds its block where its MZ header says the image ends; DOS loads
// that much and no more, in one segment with the program's data and stack.
TEST(EmbeddedTemplates, TheDosTemplateIsTheImageItsHeaderDeclares) {
  std::vector<StubTemplate> templates = EmbeddedTemplates();
  const StubTemplate* dos = TemplateFor(templates, "dos");
  ASSERT_NE(dos, nullptr);
  std::span<const uint8_t> image = dos->image;
  ASSERT_GE(image.size(), 32u);
  auto word = [&](int at) { return static_cast<unsigned>(image[at] | image[at + 1] << 8); };
  EXPECT_EQ(word(0), 0x5A4Du) << "MZ";
  const unsigned lastPage = word(2);
  EXPECT_EQ(uint64_t{word(4)} * 512 - (lastPage == 0 ? 0 : 512 - lastPage), image.size());
  EXPECT_EQ(word(6), 0u) << "a tiny-model program needs no relocations";
  const uint64_t headerBytes = uint64_t{word(8)} * 16;
  const uint64_t loaded = image.size() - headerBytes;
  EXPECT_LE(loaded, 24u * 1024) << "the load module";
  // What DOS must add for the zeroed data and the stack, and where the stack ends.
  EXPECT_LE(loaded + uint64_t{word(10)} * 16, 0x10000u);
  EXPECT_LE(loaded + uint64_t{word(10)} * 16, 64u * 1024 - 256) << "with its prefix, at most 64 KiB";
  EXPECT_LE(word(16), loaded + uint64_t{word(10)} * 16) << "the stack lies inside what DOS gives";
}

}  // namespace
