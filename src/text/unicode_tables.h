// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// Lookups into the generated Unicode tables (unicode_data.h).
#ifndef QUORVEX_TEXT_UNICODE_TABLES_H
#define QUORVEX_TEXT_UNICODE_TABLES_H

#include <cstdint>

#include "text/unicode_data.h"

namespace quorvex::text::unicode {

// The simple case folding of one code unit; code units without one fold to themselves.
constexpr char16_t simpleFold(char16_t u) noexcept {
  return static_cast<char16_t>(u + kFoldBlocks[kFoldIndex[u >> 8]][u & 0xFF]);
}

// Class bits of a code unit from 0x100 upward (0 below 0x100 and for 0xFFFF).
constexpr std::uint8_t classesFromCategory(char16_t u) noexcept { return kClassBlocks[kClassIndex[u >> 8]][u & 0xFF]; }

}  // namespace quorvex::text::unicode

#endif  // QUORVEX_TEXT_UNICODE_TABLES_H
