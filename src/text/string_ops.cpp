// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT

#include "text/string_ops.h"

#include <stdexcept>
#include <string>

namespace quorvex::text {

namespace {
Index asIndex(std::size_t position) noexcept { return position == npos ? -1 : static_cast<Index>(position); }
}  // namespace

Index indexOf(const RcWideString& s, View pattern) noexcept { return asIndex(contains(searchable(s), pattern)); }

Index indexOf(const RcWideString& s, char16_t unit) noexcept {
  if (s.empty()) return -1;
  return asIndex(searchable(s).find(unit));
}

Index lastIndexOf(const RcWideString& s, char16_t unit) noexcept { return asIndex(searchable(s).rfind(unit)); }

RcWideString rightPart(const RcWideString& s, std::size_t n) {
  if (n >= s.length()) return s;
  return RcWideString(s.c_str() + (s.length() - n), n);
}

RcWideString leftPart(const RcWideString& s, Index n) {
  if (n <= 0) return RcWideString();
  if (static_cast<std::size_t>(n) >= s.length()) return s;
  return RcWideString(s.c_str(), static_cast<std::size_t>(n));
}

RcWideString fromIndex(const RcWideString& s, Index n) {
  if (n <= 0) return s;
  if (static_cast<std::size_t>(n) >= s.length()) return RcWideString();
  return RcWideString(s.c_str() + n, s.length() - static_cast<std::size_t>(n));
}

void trimBoth(RcWideString& s) {
  // Trailing: the white-space run that reaches the text's NUL, if any.
  const View text = searchable(s);
  std::size_t runStart = 0;
  bool inRun = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!isSpace(text[i])) {
      inRun = false;
    } else if (!inRun) {
      inRun = true;
      runStart = i;
    }
  }
  if (inRun) {
    const std::size_t keep = runStart;
    if (keep == 0) {
      s = RcWideString();
      return;
    }
    s.unshare();
    s.truncate(keep);
  }
  // Leading: move the rest of the text, with its NUL, to the start.
  const View rest(s.c_str(), s.length());
  std::size_t lead = 0;
  while (lead < rest.size() && isSpace(rest[lead])) ++lead;
  if (lead == 0) return;
  const std::size_t remaining = rest.size() - lead;
  if (remaining == 0) {
    s = RcWideString();
    return;
  }
  char16_t* data = s.unshare();
  std::char_traits<char16_t>::move(data, data + lead, remaining + 1);
  s.truncate(remaining);
}

char16_t charAt(const RcWideString& s, Index i) {
  if (i < 0 || static_cast<std::size_t>(i) > s.length()) throw std::out_of_range("charAt");
  return s.c_str()[i];
}

RcWideString prepend(char16_t unit, const RcWideString& s) {
  RcWideString result(s.length() + 1, unit);
  std::char_traits<char16_t>::copy(result.unshare() + 1, s.c_str(), s.length());
  return result;
}

bool equals(const RcWideString& s, const char16_t* literal) noexcept { return searchable(s) == view(literal); }

}  // namespace quorvex::text
