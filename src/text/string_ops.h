// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// The operations on string objects that the classifiers use: search, cut, trim, index and
// concatenate. Searches read the text up to its first NUL; cuts and indexes use the length.
// Operations that build a string object throw std::bad_alloc when memory runs out.
#ifndef QUORVEX_TEXT_STRING_OPS_H
#define QUORVEX_TEXT_STRING_OPS_H

#include <cstddef>

#include "quorvex.h"
#include "text/text.h"

namespace quorvex::text {

// An index into a string object, -1 for none: as wide as a pointer on every platform, so that
// no length is cut (a long has 32 bits on 64-bit Windows).
using Index = std::ptrdiff_t;

// The searchable text of a string object: its code units before the first NUL.
inline View searchable(const RcWideString& s) noexcept { return untilNul(View(s.c_str(), s.length())); }

// Index of the first occurrence of a non-empty pattern, or -1.
Index indexOf(const RcWideString& s, View pattern) noexcept;
// Index of the first code unit equal to `unit`, or -1 (always -1 for the empty string).
Index indexOf(const RcWideString& s, char16_t unit) noexcept;
// Index of the last code unit equal to `unit`, or -1.
Index lastIndexOf(const RcWideString& s, char16_t unit) noexcept;

// The last n code units (the whole text when n is at least the length).
RcWideString rightPart(const RcWideString& s, std::size_t n);
// The first n code units; a negative n counts as 0.
RcWideString leftPart(const RcWideString& s, Index n);
// The code units from index n on; n of 0 or below gives the whole text.
RcWideString fromIndex(const RcWideString& s, Index n);
// Removes trailing, then leading white space. Copies a shared text first.
void trimBoth(RcWideString& s);
// The code unit at i for i in 0..length (length gives the NUL); throws std::out_of_range
// for any other i.
char16_t charAt(const RcWideString& s, Index i);
// A new string of `unit` followed by the text of s.
RcWideString prepend(char16_t unit, const RcWideString& s);
// True when the text of s and the literal are the same code units up to their NUL.
bool equals(const RcWideString& s, const char16_t* literal) noexcept;

}  // namespace quorvex::text

#endif  // QUORVEX_TEXT_STRING_OPS_H
