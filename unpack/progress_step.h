// The progress arithmetic in integers: the block stores the step as an IEEE
// double, and a 386SX or 486SX has no coprocessor to multiply it with.
#pragma once

#include <stdint.h>

// The step as mantissa x 2^exponent; a mantissa of 0 is a step of nothing.
struct ProgressStep {
  uint64_t mantissa;
  int16_t exponent;
};

// The stored double's bits taken apart. A step whose text does not read back as
// a 16-bit count (not a number, infinite, negative, or 32768 and more as written
// with ten decimals) is a step of nothing.
ProgressStep StepThatReads(uint64_t storedBits);

inline ProgressStep FourTimes(ProgressStep step) {
  return ProgressStep{step.mantissa, static_cast<int16_t>(step.exponent + 2)};
}

// The integer part of count x step as the product reads written with ten
// decimals (the way the step itself is read), at most most (1 to 32768). count is
// an entry number, below 2^25 as the 2 GiB an installer can have allow.
int32_t WholeOf(uint32_t count, ProgressStep step, int32_t most);
