#include "platform/crc32.h"

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace {

constexpr uint32_t kPolynomial = 0xEDB88320;

// Slicing by eight: Tables[k][b] is the register after byte b and k zero bytes.
// A 16-bit target keeps only the first: its one segment has no room for 8 KiB.
constexpr int kTables = sizeof(void*) >= 8 ? 8 : 1;
uint32_t Tables[kTables][256];
bool TablesMade = false;

void MakeTables() {
  for (uint32_t b = 0; b < 256; ++b) {
    uint32_t r = b;
    for (int bit = 0; bit < 8; ++bit) r = (r >> 1) ^ ((r & 1) != 0 ? kPolynomial : 0);
    Tables[0][b] = r;
  }
  for (uint32_t b = 0; b < 256; ++b)
    for (int k = 1; k < kTables; ++k) Tables[k][b] = (Tables[k - 1][b] >> 8) ^ Tables[0][Tables[k - 1][b] & 0xFF];
  TablesMade = true;
}

uint32_t SliceBytes(uint32_t r, const uint8_t* p, uint32_t count) {
  for (; kTables == 8 && count >= 8; count -= 8, p += 8) {
    const uint32_t low = r ^ (p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24);
    r = Tables[7][low & 0xFF] ^ Tables[6][(low >> 8) & 0xFF] ^ Tables[5][(low >> 16) & 0xFF] ^ Tables[4][low >> 24] ^
        Tables[3][p[4]] ^ Tables[2][p[5]] ^ Tables[1][p[6]] ^ Tables[0][p[7]];
  }
  for (; count > 0; --count, ++p) r = (r >> 8) ^ Tables[0][(r ^ *p) & 0xFF];
  return r;
}

#if defined(__x86_64__)

// Carry-less multiplication folds 64 bytes at a time into four 128-bit lanes, then
// into one, then Barrett-reduces it to the 32-bit register. The constants are
// x^(4*128+64), x^(4*128), x^(128+64), x^128 and x^64 modulo the polynomial, the
// polynomial itself and its Barrett quotient, all bit-reflected.
constexpr long long kFold4High = 0x1c6e41596, kFold4Low = 0x154442bd4;
constexpr long long kFold1High = 0x0ccaa009e, kFold1Low = 0x1751997d0;
constexpr long long kFold64 = 0x163cd6124;
constexpr long long kQuotient = 0x1f7011641, kReflectedPolynomial = 0x1db710641;

__attribute__((target("pclmul"))) inline __m128i Fold(__m128i lanes, __m128i constants, __m128i next) {
  const __m128i low = _mm_clmulepi64_si128(lanes, constants, 0x00);
  const __m128i high = _mm_clmulepi64_si128(lanes, constants, 0x11);
  return _mm_xor_si128(_mm_xor_si128(low, high), next);
}

// The last 128 bits to 64, then to 32 plus the 32 zero bits the register is
// shifted by, then Barrett's reduction.
__attribute__((target("pclmul"))) uint32_t Reduce(__m128i x1) {
  const __m128i fold1 = _mm_set_epi64x(kFold1High, kFold1Low);
  const __m128i mask32 = _mm_set_epi32(0, 0, 0, -1);
  x1 = _mm_xor_si128(_mm_clmulepi64_si128(x1, fold1, 0x10), _mm_srli_si128(x1, 8));
  x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, mask32), _mm_set_epi64x(0, kFold64), 0x00),
                     _mm_srli_si128(x1, 4));
  const __m128i barrett = _mm_set_epi64x(kQuotient, kReflectedPolynomial);
  __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x1, mask32), barrett, 0x10);
  t = _mm_clmulepi64_si128(_mm_and_si128(t, mask32), barrett, 0x00);
  return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(_mm_xor_si128(t, x1), 4)));
}

__m128i Load(const uint8_t* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); }

// Four 128-bit lanes, 64 bytes a step, over steps whole steps.
__attribute__((target("pclmul"))) void FoldLanes(uint32_t r, const uint8_t* p, uint32_t steps, __m128i lanes[4]) {
  __m128i x1 = _mm_xor_si128(Load(p), _mm_cvtsi32_si128(static_cast<int>(r)));
  __m128i x2 = Load(p + 16), x3 = Load(p + 32), x4 = Load(p + 48);
  const __m128i fold4 = _mm_set_epi64x(kFold4High, kFold4Low);
  while (--steps > 0) {
    p += 64;
    x1 = Fold(x1, fold4, Load(p));
    x2 = Fold(x2, fold4, Load(p + 16));
    x3 = Fold(x3, fold4, Load(p + 32));
    x4 = Fold(x4, fold4, Load(p + 48));
  }
  lanes[0] = x1;
  lanes[1] = x2;
  lanes[2] = x3;
  lanes[3] = x4;
}

__attribute__((target("avx2"))) inline __m256i WideLoad(const uint8_t* at) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}

__attribute__((target("avx2,vpclmulqdq"))) inline __m256i WideFold(__m256i lanes, __m256i constants, __m256i next) {
  const __m256i low = _mm256_clmulepi64_epi128(lanes, constants, 0x00);
  const __m256i high = _mm256_clmulepi64_epi128(lanes, constants, 0x11);
  return _mm256_xor_si256(_mm256_xor_si256(low, high), next);
}

// The same four lanes, two in each 256-bit register: half the instructions a step.
__attribute__((target("avx2,vpclmulqdq"))) void WideFoldLanes(uint32_t r, const uint8_t* p, uint32_t steps,
                                                               __m128i lanes[4]) {
  __m256i y1 = _mm256_xor_si256(WideLoad(p), _mm256_zextsi128_si256(_mm_cvtsi32_si128(static_cast<int>(r))));
  __m256i y2 = WideLoad(p + 32);
  const __m256i fold4 = _mm256_set_epi64x(kFold4High, kFold4Low, kFold4High, kFold4Low);
  while (--steps > 0) {
    p += 64;
    y1 = WideFold(y1, fold4, WideLoad(p));
    y2 = WideFold(y2, fold4, WideLoad(p + 32));
  }
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes), y1);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes + 2), y2);
}

// count is at least 64 and a multiple of 16.
__attribute__((target("pclmul"))) uint32_t FoldBytes(uint32_t r, const uint8_t* p, uint32_t count) {
  __m128i lanes[4];
  const uint32_t steps = count / 64;
  if (Crc32Way == Crc32Method::kFold256)
    WideFoldLanes(r, p, steps, lanes);
  else
    FoldLanes(r, p, steps, lanes);
  p += steps * 64;
  count -= steps * 64;
  const __m128i fold1 = _mm_set_epi64x(kFold1High, kFold1Low);
  __m128i x1 = Fold(lanes[0], fold1, lanes[1]);
  x1 = Fold(x1, fold1, lanes[2]);
  x1 = Fold(x1, fold1, lanes[3]);
  for (; count >= 16; count -= 16, p += 16) x1 = Fold(x1, fold1, Load(p));
  return Reduce(x1);
}

#endif

}  // namespace

Crc32Method Crc32Way = Crc32Method::kNotChosen;

Crc32Method FastestCrc32Method() {
#if defined(__x86_64__)
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d) || (c & bit_PCLMUL) == 0) return Crc32Method::kTables;
  // The 256-bit registers also need the system to save them (XCR0 bits 1 and 2).
  if ((c & bit_OSXSAVE) == 0 || (c & bit_AVX) == 0) return Crc32Method::kFold128;
  unsigned low = 0, high = 0;
  asm("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  if ((low & 6) == 6 && __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & bit_AVX2) != 0 && (c & bit_VPCLMULQDQ) != 0)
    return Crc32Method::kFold256;
  return Crc32Method::kFold128;
#else
  return Crc32Method::kTables;
#endif
}

uint32_t UpdateCrc32(uint32_t crc, const void* data, uint32_t count) {
  if (!TablesMade) MakeTables();
  const uint8_t* p = static_cast<const uint8_t*>(data);
  uint32_t r = ~crc;
#if defined(__x86_64__)
  if (Crc32Way == Crc32Method::kNotChosen) Crc32Way = FastestCrc32Method();
  if (count >= 64 && Crc32Way != Crc32Method::kTables) {
    const uint32_t folded = count & ~uint32_t{15};
    r = FoldBytes(r, p, folded);
    p += folded;
    count -= folded;
  }
#endif
  return ~SliceBytes(r, p, count);
}
