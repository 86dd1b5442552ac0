// The steps zevpack writes by itself, one for each entry count, drawn by the
// installer's integer arithmetic exactly as the floating-point formula drew them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "pack/package_model.h"
#include "tests/support/double_progress.h"
#include "unpack/package_layout.h"

namespace {

using test_support::DoubleProgress;
using test_support::DoubleWholeOf;
using test_support::IntegerProgress;
using test_support::IntegerStep;

// The first entry from which the integer path reaches value at most most; found
// from where the step says, then moved to where the integer path really does.
int32_t FirstReaching(int32_t value, int32_t most, double each, const ProgressStep& step, int32_t entries) {
  const auto reaches = [&](int32_t entry) { return WholeOf(static_cast<uint32_t>(entry), step, most) >= value; };
  int32_t first = entries + 1;
  if (each > 0) first = static_cast<int32_t>(std::clamp(std::ceil(value / each), 1.0, entries + 1.0));
  while (first > 1 && reaches(first - 1)) --first;
  while (first <= entries && !reaches(first)) ++first;
  return first;
}

// Both paths are non-decreasing in the entry (every rounding of the old formula
// is monotone), so they agree at every entry when the old one reaches each value
// just where the integer path does and not one entry sooner: the bar's cells
// (at most 25) and the field's percentage (four times the step, at most 100).
TEST(ProgressStepTest, EveryDefaultStepAgreesAtEveryEntry) {
  // Every count of a 16-bit field, then larger ones up to the largest an installer holds.
  std::vector<int32_t> counts;
  for (int32_t entries = 1; entries <= 65536; ++entries) counts.push_back(entries);
  for (int32_t entries : {70700, 99999, 100000, 202000, 1 << 20, 9999999, static_cast<int32_t>(kMaxEntryCount)})
    counts.push_back(entries);
  for (const int32_t entries : counts) {
    const double cells = test_support::DoubleStepThatReads(DefaultCellsPerEntry(entries));
    const ProgressStep step = IntegerStep(cells);
    for (const int32_t most : {25, 100}) {
      const double each = most == 25 ? cells : 4 * cells;
      const ProgressStep integer = most == 25 ? step : FourTimes(step);
      for (int32_t value = 1; value <= most; ++value) {
        const int32_t first = FirstReaching(value, most, each, integer, entries);
        if (first <= entries) {
          ASSERT_GE(DoubleWholeOf(first, each, most), value) << entries << " entries, step " << cells;
        }
        if (first > 1) {
          ASSERT_LT(DoubleWholeOf(first - 1, each, most), value) << entries << " entries, step " << cells;
        }
      }
    }
  }
}

// The same steps entry by entry, for the packages of up to 2000 entries.
TEST(ProgressStepTest, SmallPackagesAgreeEntryByEntry) {
  for (int32_t entries = 1; entries <= 2000; ++entries) {
    const double cells = DefaultCellsPerEntry(entries);
    const ProgressStep step = IntegerStep(cells);
    for (int32_t entry = 1; entry <= entries; ++entry)
      ASSERT_EQ(IntegerProgress(entry, step), DoubleProgress(entry, cells))
          << "entry " << entry << " of " << entries << ", step " << cells;
  }
}

}  // namespace
