// The floor: what every classifier has to do at the least, reading a raw text up to its NUL and
// folding each unit. Eight units at a time where they are below 0x100, through the fold table
// otherwise. The folded units are combined into a value so that none of the work can be dropped.
#ifndef QUORVEX_BENCH_FLOOR_H
#define QUORVEX_BENCH_FLOOR_H

#include <bit>
#include <cstdint>

#include "fast/kernel.h"
#include "text/fold.h"

namespace quorvex::bench {

inline std::uint32_t foldScalar(const char16_t* p, std::uint32_t acc, const char16_t** end) {
  for (; *p != 0; ++p) acc = acc * 31 + text::foldUnit(*p);
  *end = p;
  return acc;
}

#if QUORVEX_FAST_BLOCKS
inline std::uint32_t readAndFold(const char16_t* raw) {
  const char16_t* p = raw;
  std::uint32_t acc = 0;
  // Up to the first 16-byte boundary one unit at a time; then aligned blocks, which never cross
  // a page and so may be read past the NUL.
  while ((reinterpret_cast<std::uintptr_t>(p) & 15) != 0) {
    if (*p == 0) return acc;
    acc = acc * 31 + text::foldUnit(*p++);
  }
  const __m128i zero = _mm_setzero_si128();
  const __m128i micro = _mm_set1_epi16(0xB5);
  __m128i sum = zero;
  for (;; p += 8) {
    const __m128i x = _mm_load_si128(reinterpret_cast<const __m128i*>(p));
    const int nul = _mm_movemask_epi8(_mm_cmpeq_epi16(x, zero));
    if (fast::kernel::anyWide(x)) {
      const char16_t* end = nullptr;
      acc = foldScalar(p, acc, &end);  // units from 0x100 up: the fold table
      break;
    }
    // A to Z and the Latin-1 capitals but the multiplication sign are lowered; the micro sign
    // becomes Greek mu.
    const __m128i lowered = fast::kernel::lowerLatin1(x);
    const __m128i isMicro = _mm_cmpeq_epi16(x, micro);
    __m128i folded = _mm_or_si128(_mm_andnot_si128(isMicro, lowered), _mm_and_si128(isMicro, _mm_set1_epi16(0x3BC)));
    if (nul != 0) {
      // Keep only the units before the NUL.
      const int units = std::countr_zero(static_cast<unsigned>(nul)) / 2;
      alignas(16) char16_t keep[8];
      _mm_store_si128(reinterpret_cast<__m128i*>(keep), folded);
      for (int k = units; k < 8; ++k) keep[k] = 0;
      folded = _mm_load_si128(reinterpret_cast<const __m128i*>(keep));
      sum = _mm_xor_si128(_mm_add_epi16(sum, sum), folded);
      break;
    }
    sum = _mm_xor_si128(_mm_add_epi16(sum, sum), folded);
  }
  sum = _mm_xor_si128(sum, _mm_srli_si128(sum, 8));
  sum = _mm_xor_si128(sum, _mm_srli_si128(sum, 4));
  return acc ^ static_cast<std::uint32_t>(_mm_cvtsi128_si32(sum));
}
#else
inline std::uint32_t readAndFold(const char16_t* raw) {
  const char16_t* end = nullptr;
  return foldScalar(raw, 0, &end);
}
#endif

}  // namespace quorvex::bench

#endif  // QUORVEX_BENCH_FLOOR_H
