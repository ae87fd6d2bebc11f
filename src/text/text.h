// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// Text primitives shared by every classifier: substring tests with and without case,
// whole-text comparisons under two case rules, character classes (text/char_class.h) and
// decimal reading.
//
// Texts are spans of UTF-16 code units. A raw text ends at its first NUL; callers turn it into
// a view with `view()` so that every search stops there. Nothing depends on a locale.
#ifndef QUORVEX_TEXT_TEXT_H
#define QUORVEX_TEXT_TEXT_H

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "text/char_class.h"

namespace quorvex::text {

using View = std::u16string_view;
inline constexpr std::size_t npos = View::npos;

// The code units before the first NUL of a raw text (the empty view for null).
View view(const char16_t* raw) noexcept;
// The code units of `v` before its first NUL.
View untilNul(View v) noexcept;

// Case pairs: two code units match when they are equal or when their Unicode simple case
// foldings are equal. Surrogate code units fold to themselves.
char16_t fold(char16_t u) noexcept;
inline bool sameIgnoringCase(char16_t a, char16_t b) noexcept { return a == b || fold(a) == fold(b); }

// Case-sensitive substring search: position of the first occurrence of a non-empty pattern.
std::size_t contains(View text, View pattern) noexcept;
// Substring search under the case pairs above.
std::size_t containsNoCase(View text, View pattern) noexcept;
// Whole texts equal under the case pairs above.
bool equalsNoCaseShell(View a, View b) noexcept;
// Whole texts equal when only A to Z are folded to a to z.
bool equalsNoCaseAscii(View a, View b) noexcept;

// True when every code unit of `v` is white space (so also for the empty view).
bool allSpace(View v) noexcept;

// Reads the decimal number at the start of `v` (after white space) as the nearest double:
// optional sign, digits with at most one point, optional exponent after e, E, d or D. Text that
// does not begin with a number reads as 0.
double parseDecimal(View v) noexcept;

}  // namespace quorvex::text

#endif  // QUORVEX_TEXT_TEXT_H
