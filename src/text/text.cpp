// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT

#include "text/text.h"

#include <algorithm>
#include <array>

#include "text/fold.h"
#include "text/unicode_tables.h"

namespace quorvex::text {

View view(const char16_t* raw) noexcept {
  if (raw == nullptr) return {};
  return View(raw);  // std::char_traits<char16_t>::length stops at the NUL
}

View untilNul(View v) noexcept {
  const std::size_t nul = v.find(u'\0');
  return nul == npos ? v : v.substr(0, nul);
}

char16_t fold(char16_t u) noexcept { return unicode::simpleFold(u); }

std::size_t contains(View text, View pattern) noexcept {
  if (pattern.empty() || pattern.size() > text.size()) return npos;
  return text.find(pattern);
}

std::size_t containsNoCase(View text, View pattern) noexcept {
  if (pattern.empty() || pattern.size() > text.size()) return npos;
  const char16_t first = fold(pattern[0]);
  const std::size_t last = text.size() - pattern.size();
  for (std::size_t p = 0; p <= last; ++p) {
    if (fold(text[p]) != first) continue;
    std::size_t k = 1;
    while (k < pattern.size() && sameIgnoringCase(text[p + k], pattern[k])) ++k;
    if (k == pattern.size()) return p;
  }
  return npos;
}

bool equalsNoCaseShell(View a, View b) noexcept {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), sameIgnoringCase);
}

bool equalsNoCaseAscii(View a, View b) noexcept {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char16_t x, char16_t y) { return asciiLower(x) == asciiLower(y); });
}

bool allSpace(View v) noexcept { return std::all_of(v.begin(), v.end(), isSpace); }

}  // namespace quorvex::text
