/*
 * Turns the tables of program images linked into zevpack into lists of StubTemplate, in table
 * order. The table layout must match EmbeddedRecord field for field, since the assembler files
 * write it without seeing this type.
 */
#include "pack/stub_template.h"

namespace {

struct EmbeddedRecord {
  const char* target;
  const uint8_t* begin;
  const uint8_t* end;
};

std::vector<StubTemplate> Table(const EmbeddedRecord* records, uint64_t count) {
  std::vector<StubTemplate> templates;
  for (uint64_t i = 0; i < count; ++i) {
    const EmbeddedRecord& r = records[i];
    // The span points at the linked image without copying it; end is one past the last byte, so
    // end - begin is the size.
    templates.push_back({r.target, std::span<const uint8_t>(r.begin, static_cast<size_t>(r.end - r.begin))});
  }
  return templates;
}

}  // namespace

// Laid out by the generated assembler files.
extern "C" const EmbeddedRecord zev_stub_templates[];
extern "C" const uint64_t zev_stub_template_count;
extern "C" const EmbeddedRecord zev_info_templates[];
extern "C" const uint64_t zev_info_template_count;

std::vector<StubTemplate> EmbeddedTemplates() { return Table(zev_stub_templates, zev_stub_template_count); }

std::vector<StubTemplate> EmbeddedInfoPrograms() { return Table(zev_info_templates, zev_info_template_count); }
