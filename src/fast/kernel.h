// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// Eight code units at a time with SSE2 (every x86-64 has it), for the scan and the benchmark's
// floor; elsewhere the scan goes one unit at a time.
#ifndef QUORVEX_FAST_KERNEL_H
#define QUORVEX_FAST_KERNEL_H

#if defined(__x86_64__) || defined(_M_X64)
#include <emmintrin.h>

#include <cstdint>
#define QUORVEX_FAST_BLOCKS 1
#else
#define QUORVEX_FAST_BLOCKS 0
#endif

// The per-unit step must be inlined into the loops; the larger matchers would not be otherwise.
#if defined(__GNUC__) || defined(__clang__)
#define QUORVEX_FAST_INLINE __attribute__((always_inline)) inline
#elif defined(_MSC_VER)
#define QUORVEX_FAST_INLINE __forceinline
#else
#define QUORVEX_FAST_INLINE inline
#endif

// A raw text (one known only by its NUL) is read by blocks too, where every block lies within
// one 4 KiB page: memory is mapped a page at a time, so such a read cannot fault, even past the
// NUL, and the units past the NUL are never looked at. The sanitizers would report those bytes
// (they lie outside the caller's object), so their builds read a raw text one unit at a time up
// to its NUL; both ways are held to the same answers by the tests.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(QUORVEX_SANITIZE)
#define QUORVEX_FAST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define QUORVEX_FAST_SANITIZED 1
#endif
#endif
#if QUORVEX_FAST_BLOCKS && !defined(QUORVEX_FAST_SANITIZED)
#define QUORVEX_FAST_RAW_BLOCKS 1
#else
#define QUORVEX_FAST_RAW_BLOCKS 0
#endif

// The same for a lambda that a loop calls at every unit.
#if defined(__GNUC__) || defined(__clang__)
#define QUORVEX_FAST_INLINE_LAMBDA __attribute__((always_inline))
#else
#define QUORVEX_FAST_INLINE_LAMBDA
#endif

#if QUORVEX_FAST_BLOCKS
namespace quorvex::fast::kernel {

// Whether the 16 bytes from `p` lie within one page, so that reading them cannot fault
// wherever the text they belong to ends.
QUORVEX_FAST_INLINE bool inOnePage(const void* p) noexcept {
  return (reinterpret_cast<std::uintptr_t>(p) & 4095U) <= 4096U - 16U;
}

// A mask of the block's NUL units (two bits per unit), 0 when there is none.
QUORVEX_FAST_INLINE int nulUnits(__m128i x) noexcept {
  return _mm_movemask_epi8(_mm_cmpeq_epi16(x, _mm_setzero_si128()));
}

// Whether one of the eight units is NUL or from 0x100 up.
QUORVEX_FAST_INLINE bool nulOrWide(__m128i x) noexcept {
  const __m128i zero = _mm_setzero_si128();
  const __m128i high = _mm_set1_epi16(static_cast<short>(0xFF00));
  const __m128i wide = _mm_xor_si128(_mm_cmpeq_epi16(_mm_and_si128(x, high), zero), _mm_cmpeq_epi16(zero, zero));
  return _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi16(x, zero), wide)) != 0;
}

// A mask of the block's units from 0x100 up (two bits per unit), 0 when there is none.
QUORVEX_FAST_INLINE int wideUnits(__m128i x) noexcept {
  const __m128i high = _mm_set1_epi16(static_cast<short>(0xFF00));
  return _mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(x, high), _mm_setzero_si128())) ^ 0xFFFF;
}

// Whether one of the eight units is from 0x100 up.
QUORVEX_FAST_INLINE bool anyWide(__m128i x) noexcept {
  const __m128i high = _mm_set1_epi16(static_cast<short>(0xFF00));
  return _mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(x, high), _mm_setzero_si128())) != 0xFFFF;
}

// Units below 0x100 with A to Z and the Latin-1 capitals but the multiplication sign lowered:
// for such a unit its one-byte code (checked against kLatin1Code at compile time) and, but for
// the micro sign, its simple case folding.
QUORVEX_FAST_INLINE __m128i lowerLatin1(__m128i x) noexcept {
  const __m128i letter = _mm_sub_epi16(x, _mm_set1_epi16(0x41));
  const __m128i upper =
      _mm_and_si128(_mm_cmpgt_epi16(letter, _mm_set1_epi16(-1)), _mm_cmplt_epi16(letter, _mm_set1_epi16(26)));
  const __m128i latin = _mm_sub_epi16(x, _mm_set1_epi16(0xC0));
  const __m128i capital = _mm_andnot_si128(
      _mm_cmpeq_epi16(x, _mm_set1_epi16(0xD7)),
      _mm_and_si128(_mm_cmpgt_epi16(latin, _mm_set1_epi16(-1)), _mm_cmplt_epi16(latin, _mm_set1_epi16(31))));
  return _mm_add_epi16(x, _mm_and_si128(_mm_or_si128(upper, capital), _mm_set1_epi16(0x20)));
}

// The low bytes of the eight units, the first in the lowest byte.
QUORVEX_FAST_INLINE std::uint64_t lowBytes(__m128i x) noexcept {
  return static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_packus_epi16(x, x)));
}

}  // namespace quorvex::fast::kernel
#endif

#endif  // QUORVEX_FAST_KERNEL_H
