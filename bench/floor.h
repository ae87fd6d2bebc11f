// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// The floor: what every classifier has to do at the least, reading a raw text up to its NUL and
// folding each unit. Eight units at a time where they are below 0x100 (in blocks that stay within
// a page, like the one-pass scan's), through the fold table otherwise. The folded units are combined into a value so
// that none of the work can be dropped.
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
  const char16_t* end = nullptr;
  if ((reinterpret_cast<std::uintptr_t>(p) & 1) != 0) return foldScalar(p, acc, &end);
  // Blocks of eight units that never cross a page, so that they may be read past the NUL (the
  // one-pass scan reads raw texts the same way); the last units of a page one at a time.
  const __m128i micro = _mm_set1_epi16(0xB5);
  const __m128i index = _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7);
  __m128i sum = _mm_setzero_si128();
  for (;;) {
    if (!fast::kernel::inOnePage(p)) {
      int k = 0;
      for (; k < 8 && *p != 0; ++k) acc = acc * 31 + text::foldUnit(*p++);
      if (k < 8) break;
      continue;
    }
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const int nul = fast::kernel::nulUnits(x);
    const int before = nul == 0 ? 0xFFFF : (nul & -nul) - 1;
    if ((fast::kernel::wideUnits(x) & before) != 0) {
      acc = foldScalar(p, acc, &end);  // units from 0x100 up: the fold table
      break;
    }
    // A to Z and the Latin-1 capitals but the multiplication sign are lowered; the micro sign
    // becomes Greek mu.
    const __m128i lowered = fast::kernel::lowerLatin1(x);
    const __m128i isMicro = _mm_cmpeq_epi16(x, micro);
    __m128i folded = _mm_or_si128(_mm_andnot_si128(isMicro, lowered), _mm_and_si128(isMicro, _mm_set1_epi16(0x3BC)));
    if (nul != 0) {
      // Only the units before the NUL count.
      const int units = std::countr_zero(static_cast<unsigned>(nul)) / 2;
      folded = _mm_and_si128(folded, _mm_cmplt_epi16(index, _mm_set1_epi16(static_cast<short>(units))));
      sum = _mm_xor_si128(_mm_add_epi16(sum, sum), folded);
      break;
    }
    sum = _mm_xor_si128(_mm_add_epi16(sum, sum), folded);
    p += 8;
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
