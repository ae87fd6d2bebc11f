// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// The one-byte codes that the one-pass scan hashes: one per folded code unit.
#ifndef QUORVEX_FAST_CODES_H
#define QUORVEX_FAST_CODES_H

#include <array>
#include <cstdint>

#include "text/fold.h"

namespace quorvex::fast {

// The one-byte code of a folded unit. Equal folded units give equal codes, so a text that holds a
// pattern (with or without case) holds its codes; unequal ones may share a code, which only
// costs a verification. Only NUL has code 0.
constexpr std::uint8_t codeOfFolded(char16_t folded) noexcept {
  if (folded < 0x100) return static_cast<std::uint8_t>(folded);
  if (folded == 0x3BC) return 0xB5;  // the micro sign folds to Greek mu; it keeps its own byte
  const auto mixed = static_cast<std::uint8_t>(folded ^ (folded >> 8));
  return mixed == 0 ? std::uint8_t{1} : mixed;
}

inline constexpr std::array<std::uint8_t, 256> kLatin1Code = [] {
  std::array<std::uint8_t, 256> table{};
  for (unsigned u = 0; u < 256; ++u) table[u] = codeOfFolded(text::kLatin1Fold[u]);
  return table;
}();

constexpr std::uint8_t codeOf(char16_t u) noexcept {
  if (u < 0x100) [[likely]]
    return kLatin1Code[u];
  return codeOfFolded(text::foldWide(u));
}

// What the eight-unit blocks compute for units below 0x100 (kernel::lowerLatin1): the unit with
// A to Z and the Latin-1 capitals but the multiplication sign lowered.
constexpr bool blockCodesMatch() {
  for (unsigned u = 0; u < 256; ++u) {
    const bool lowered = (u >= 0x41 && u <= 0x5A) || (u >= 0xC0 && u <= 0xDE && u != 0xD7);
    if (kLatin1Code[u] != (lowered ? u + 0x20 : u)) return false;
  }
  return true;
}
static_assert(blockCodesMatch());

}  // namespace quorvex::fast

#endif  // QUORVEX_FAST_CODES_H
