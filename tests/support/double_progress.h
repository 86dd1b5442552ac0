// The test oracle of the progress arithmetic: the floating-point formula the
// installer used before it went over to integers, as it was.
#pragma once

#include <cstdint>
#include <cstring>

#include "unpack/progress_step.h"

namespace test_support {

inline int32_t DoubleWholeOf(int32_t count, double step, int32_t most) {
  constexpr int64_t kTenBillion = 10000000000LL;
  const long double product = static_cast<long double>(count) * step;
  if (product >= most + 1) return most;
  const int64_t tenBillionths = static_cast<int64_t>(product * kTenBillion + 0.5L);
  const long double whole = static_cast<long double>(tenBillionths) / kTenBillion;
  return whole >= most ? most : static_cast<int32_t>(whole);
}

inline double DoubleStepThatReads(double cellsPerEntry) {
  if (!(cellsPerEntry >= 0.0) || DoubleWholeOf(1, cellsPerEntry, 32768) >= 32768) return 0.0;
  return cellsPerEntry;
}

inline ProgressStep IntegerStep(double cellsPerEntry) {
  uint64_t bits;
  std::memcpy(&bits, &cellsPerEntry, sizeof bits);
  return StepThatReads(bits);
}

// Cells and percentage after one entry, by either path.
struct ProgressAfter {
  int32_t cells;
  int32_t percent;
  bool operator==(const ProgressAfter&) const = default;
};

inline ProgressAfter DoubleProgress(int32_t entry, double cellsPerEntry) {
  const double step = DoubleStepThatReads(cellsPerEntry);
  return {DoubleWholeOf(entry, step, 25), DoubleWholeOf(entry, 4 * step, 100)};
}

inline ProgressAfter IntegerProgress(int32_t entry, const ProgressStep& step) {
  const auto count = static_cast<uint32_t>(entry);
  return {WholeOf(count, step, 25), WholeOf(count, FourTimes(step), 100)};
}

}  // namespace test_support
