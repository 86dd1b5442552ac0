#include "pack/stub_template.h"

namespace {

struct EmbeddedRecord {
  const char* target;
  const uint8_t* begin;
  const uint8_t* end;
};

}  // namespace

// Laid out by the generated assembler file.
extern "C" const EmbeddedRecord zev_stub_templates[];
extern "C" const uint64_t zev_stub_template_count;

std::vector<StubTemplate> EmbeddedTemplates() {
  std::vector<StubTemplate> templates;
  for (uint64_t i = 0; i < zev_stub_template_count; ++i) {
    const EmbeddedRecord& r = zev_stub_templates[i];
    templates.push_back({r.target, std::span<const uint8_t>(r.begin, static_cast<size_t>(r.end - r.begin))});
  }
  return templates;
}
