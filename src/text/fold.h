// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// Folding one code unit, inline: the simple case folding from one table read below 0x100, and
// the ASCII-only lowering of the whole-text comparisons that fold only A to Z.
#ifndef QUORVEX_TEXT_FOLD_H
#define QUORVEX_TEXT_FOLD_H

#include <array>

#include "text/unicode_tables.h"

// Units from 0x100 up are rare in peer texts: their folding stays out of line, so that the
// compiler keeps a branch rather than computing both ways for every unit.
#if defined(__GNUC__) || defined(__clang__)
#define QUORVEX_TEXT_RARE __attribute__((noinline, cold))
#elif defined(_MSC_VER)
#define QUORVEX_TEXT_RARE __declspec(noinline)
#else
#define QUORVEX_TEXT_RARE
#endif

namespace quorvex::text {

inline constexpr std::array<char16_t, 256> kLatin1Fold = [] {
  std::array<char16_t, 256> table{};
  for (unsigned u = 0; u < 256; ++u) table[u] = unicode::simpleFold(static_cast<char16_t>(u));
  return table;
}();

QUORVEX_TEXT_RARE constexpr char16_t foldWide(char16_t u) noexcept { return unicode::simpleFold(u); }

// The simple case folding of `u`; a unit without one folds to itself.
constexpr char16_t foldUnit(char16_t u) noexcept {
  if (u < 0x100) [[likely]]
    return kLatin1Fold[u];
  return foldWide(u);
}

// Only A to Z lowered.
constexpr char16_t asciiLower(char16_t u) noexcept {
  return (u >= u'A' && u <= u'Z') ? static_cast<char16_t>(u + 0x20) : u;
}

}  // namespace quorvex::text

#endif  // QUORVEX_TEXT_FOLD_H
