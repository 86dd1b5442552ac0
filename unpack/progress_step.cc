#include "unpack/progress_step.h"

namespace {

// 5^10: 2 x 10^10 is 2^11 x 5^10.
constexpr uint64_t kFivePowerTen = 9765625;
// The integer part of 2^69 / 5^10, worked out in parts that fit 64 bits.
constexpr uint64_t kHalfTenBillionthShifted =
    (uint64_t{1} << 63) / kFivePowerTen * 64 + (uint64_t{1} << 63) % kFivePowerTen * 64 / kFivePowerTen;

}  // namespace

ProgressStep StepThatReads(uint64_t storedBits) {
  const uint64_t fraction = storedBits & ((uint64_t{1} << 52) - 1);
  const int biased = static_cast<int>((storedBits >> 52) & 0x7FF);
  // A negative step draws nothing; neither do infinity and not-a-number.
  if ((storedBits >> 63) != 0 || biased == 0x7FF) return ProgressStep{0, 0};
  const ProgressStep step = biased == 0 ? ProgressStep{fraction, -1074}
                                        : ProgressStep{fraction | uint64_t{1} << 52, static_cast<int16_t>(biased - 1075)};
  if (WholeOf(1, step, 32768) >= 32768) return ProgressStep{0, 0};
  return step;
}

// Written with ten decimals and cut, x reads as the integer part of x + 1 / (2 x
// 10^10). With x = count x mantissa / 2^s that is (count x mantissa +
// 2^(s-11) / 5^10) / 2^s, every division an integer one that drops the rest.
int32_t WholeOf(uint32_t count, ProgressStep step, int32_t most) {
  if (count == 0 || step.mantissa == 0) return 0;
  // A normal mantissa is at least 2^52: from here on one step is 2^15 or more.
  if (step.exponent >= -37) return most;
  // Below 2^-27 a step times a count below 2^25 stays under a half.
  if (step.exponent <= -80) return 0;
  const int shift = -step.exponent;  // 38 to 79
  const uint64_t half = kHalfTenBillionthShifted >> (80 - shift);
  // The 78-bit sum in two parts, its low 32 bits never reaching the quotient.
  const uint64_t low = count * (step.mantissa & 0xFFFFFFFF) + half;
  const uint64_t high = count * (step.mantissa >> 32) + (low >> 32);
  const uint64_t whole = high >> (shift - 32);
  return whole >= static_cast<uint64_t>(most) ? most : static_cast<int32_t>(whole);
}
