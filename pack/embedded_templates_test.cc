#include <gtest/gtest.h>

#include "pack/data_block.h"
#include "pack/stub_template.h"

namespace {

TEST(EmbeddedTemplates, EachHoldsOneEmptyBlockOfItsCapacity) {
  std::vector<StubTemplate> templates = EmbeddedTemplates();
  ASSERT_FALSE(templates.empty());
  for (const StubTemplate& stub : templates) {
    SCOPED_TRACE("capacity " + std::to_string(stub.capacity));
    std::vector<size_t> found = FindSignatures(stub.image);
    ASSERT_EQ(found.size(), 1u);
    ASSERT_LE(found[0] + BlockBytesFor(stub.capacity), stub.image.size());
    auto header = LoadRecord<BuildDataHeader>(stub.image, found[0]);
    EXPECT_EQ(uint32_t{header.entryCapacity}, static_cast<uint32_t>(stub.capacity));
    EXPECT_EQ(uint32_t{header.blockBytes}, BlockBytesFor(stub.capacity));
    EXPECT_EQ(int32_t{header.EntryCount}, 0);
  }
}

TEST(EmbeddedTemplates, ComeSmallestFirstAndHoldTenThousandEntries) {
  std::vector<StubTemplate> templates = EmbeddedTemplates();
  for (size_t i = 1; i < templates.size(); ++i) {
    EXPECT_LT(templates[i - 1].capacity, templates[i].capacity);
    EXPECT_LT(templates[i - 1].image.size(), templates[i].image.size());
  }
  EXPECT_GE(templates.back().capacity, 10000);
  // A six-entry package must not carry a table sized for the largest one.
  EXPECT_LT(templates.front().capacity, 1000);
}

}  // namespace
