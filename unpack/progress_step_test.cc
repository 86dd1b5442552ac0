#include "unpack/progress_step.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "tests/support/double_progress.h"

namespace {

using test_support::DoubleProgress;
using test_support::IntegerProgress;
using test_support::IntegerStep;

std::string Shown(double step) {
  char text[64];
  snprintf(text, sizeof text, "%.17g", step);
  return text;
}

// Every entry of a package of entries at that step: the integer path draws what
// the floating-point one drew.
testing::AssertionResult SameProgress(double cellsPerEntry, int32_t entries) {
  const ProgressStep step = IntegerStep(cellsPerEntry);
  for (int32_t entry = 1; entry <= entries; ++entry) {
    const auto expected = DoubleProgress(entry, cellsPerEntry);
    const auto actual = IntegerProgress(entry, step);
    if (!(actual == expected))
      return testing::AssertionFailure() << "step " << Shown(cellsPerEntry) << " entry " << entry << ": cells "
                                         << actual.cells << " percent " << actual.percent << ", was "
                                         << expected.cells << " and " << expected.percent;
  }
  return testing::AssertionSuccess();
}

// The steps of the installer's own tables, the edges of the ten-decimal reading
// and what a damaged block may hold.
TEST(ProgressStepTest, TheTestTablesStepsGiveWhatTheDoubleFormulaGave) {
  struct Case {
    double step;
    int32_t entries;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {4.0, 6},
      {0.0, 3},
      {-0.0, 3},
      {2.5, 10},
      {0.99, 25},
      {24.9999999, 1},
      {24.99999999999, 1},
      {24.99999999995, 1},
      {24.999999999949, 1},
      {0.99999999995, 30},
      {25.0, 1},
      {30.0, 1},
      {32767.0, 1},
      {32767.99999999995, 1},
      {32767.999999999949, 1},
      {-3.0, 2},
      {1e-300, 2},
      {std::numeric_limits<double>::denorm_min(), 2},
      {40000.0, 1},
      {1e300, 1},
      {inf, 1},
      {-inf, 1},
      {std::numeric_limits<double>::quiet_NaN(), 1},
      {0.25, 100},
      {25.0 / 30, 30},
      {1.0 / 3, 40},
      {25.0 / 10000, 10000},
      {6.0, 4},
      {12.5, 2},
      {0.1, 250},
      {0.005, 5000},
      {0.5, 50},
      {std::ldexp(1.0, -17), 65535},
      {std::ldexp(1.0, -16), 65535},
      {std::nextafter(std::ldexp(1.0, 15), 0.0), 1},
  };
  for (const Case& c : cases) EXPECT_TRUE(SameProgress(c.step, c.entries));
}

// What --cells-per-entry takes as a decimal of up to four places, with every
// package that it fits (at most 25 cells in all, at most 65535 entries).
TEST(ProgressStepTest, EveryStepOfFourDecimalsGivesWhatTheDoubleFormulaGave) {
  for (int tenThousandths = 1; tenThousandths <= 250000; ++tenThousandths) {
    const double step = std::strtod((std::to_string(tenThousandths / 10000) + "." +
                                     std::to_string(10000 + tenThousandths % 10000).substr(1))
                                        .c_str(),
                                    nullptr);
    const int32_t entries = std::min<int32_t>(65535, 250000 / tenThousandths);
    ASSERT_TRUE(SameProgress(step, entries));
  }
}

}  // namespace
