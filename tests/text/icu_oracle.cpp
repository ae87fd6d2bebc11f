// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// Cross-checks the library's own Unicode tables against ICU for every BMP code unit.
#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include "text/text.h"

namespace {

using namespace quorvex::text;

TEST(IcuOracle, SimpleCaseFoldingOfEveryCodeUnit) {
  for (char32_t c = 0; c <= 0xFFFF; ++c) {
    const auto u = static_cast<char16_t>(c);
    const bool surrogate = c >= 0xD800 && c <= 0xDFFF;
    const UChar32 expected =
        surrogate ? static_cast<UChar32>(c) : u_foldCase(static_cast<UChar32>(c), U_FOLD_CASE_DEFAULT);
    const UChar32 want = expected > 0xFFFF ? static_cast<UChar32>(c) : expected;
    ASSERT_EQ(static_cast<UChar32>(fold(u)), want) << std::hex << "U+" << static_cast<unsigned>(c);
  }
}

TEST(IcuOracle, ClassesAbove0xFFByGeneralCategory) {
  for (char32_t c = 0x100; c <= 0xFFFF; ++c) {
    const auto u = static_cast<char16_t>(c);
    const auto cp = static_cast<UChar32>(c);
    const std::uint32_t mask = U_GET_GC_MASK(cp);
    const bool space = (mask & U_GC_Z_MASK) != 0 || u_isUWhiteSpace(cp);
    const bool punct = (mask & (U_GC_P_MASK | U_GC_S_MASK)) != 0;
    const bool control = (mask & U_GC_CC_MASK) != 0;
    const bool digit = (mask & U_GC_ND_MASK) != 0;
    const bool none = c == 0xFFFF;
    ASSERT_EQ(isSpace(u), space && !none) << std::hex << "U+" << static_cast<unsigned>(c);
    ASSERT_EQ(isPunct(u), punct && !none) << std::hex << "U+" << static_cast<unsigned>(c);
    ASSERT_EQ(isControl(u), control && !none) << std::hex << "U+" << static_cast<unsigned>(c);
    ASSERT_EQ(isDigit(u), digit && !none) << std::hex << "U+" << static_cast<unsigned>(c);
    ASSERT_FALSE(isHexDigit(u)) << std::hex << "U+" << static_cast<unsigned>(c);
  }
}

}  // namespace
