// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: GPL-2.0-or-later
//
// This file is part of the Quorvex host for aMule.
//
// This program is free software; you can redistribute it and/or modify it under the terms of the
// GNU General Public License as published by the Free Software Foundation; either version 2 of
// the License, or (at your option) any later version.
//
// This program is distributed in the hope that it will be useful, but WITHOUT ANY WARRANTY;
// without even the implied warranty of MERCHANTABILITY or FITNESS FOR A PARTICULAR PURPOSE. See
// the GNU General Public License for more details.
//
// You should have received a copy of the GNU General Public License along with this program; if
// not, write to the Free Software Foundation, Inc., 51 Franklin Street, Fifth Floor, Boston, MA
// 02110-1301, USA.
// The texts that pass between aMule and the Quorvex library, in standard C++ alone (so they are
// tested without wxWidgets): aMule holds text as code points (wxString of 32-bit wchar_t), the
// library takes and answers UTF-16.
#ifndef QUORVEXTEXT_H
#define QUORVEXTEXT_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace QuorvexText {

// Appends one code point as UTF-16: below U+10000 one unit (a lone surrogate stays the unit it
// is), up to U+10FFFF a surrogate pair, anything above the replacement character U+FFFD.
inline void AppendUtf16(std::u16string& out, std::uint32_t c) {
  if (c < 0x10000) {
    out += static_cast<char16_t>(c);
  } else if (c <= 0x10FFFF) {
    c -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (c >> 10));
    out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
  } else {
    out += u'\uFFFD';
  }
}

// A NUL-terminated UTF-16 text as code points: a high surrogate followed by a low one is one
// code point; a surrogate without its partner stays what it is.
inline std::u32string FromUtf16(const char16_t* text) {
  std::u32string out;
  if (text == nullptr) return out;
  for (const char16_t* p = text; *p != 0; ++p) {
    const std::uint32_t unit = *p;
    if (unit >= 0xD800 && unit < 0xDC00 && p[1] >= 0xDC00 && p[1] < 0xE000) {
      out += static_cast<char32_t>(0x10000 + ((unit - 0xD800) << 10) + (p[1] - 0xDC00));
      ++p;
    } else {
      out += static_cast<char32_t>(unit);
    }
  }
  return out;
}

// The labels of a Ban= list: separated by commas, spaces and tabs around each dropped, empty ones
// left out.
inline std::vector<std::u16string> SplitLabels(std::u16string_view list) {
  std::vector<std::u16string> labels;
  const auto blank = [](char16_t c) { return c == u' ' || c == u'\t'; };
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t end = list.find(u',', start);
    if (end == std::u16string_view::npos) end = list.size();
    std::size_t first = start, last = end;
    while (first < last && blank(list[first])) ++first;
    while (last > first && blank(list[last - 1])) --last;
    if (last > first) labels.emplace_back(list.substr(first, last - first));
    start = end + 1;
  }
  return labels;
}

// Whether a verdict bans: any label when the list is empty, else only the listed ones.
inline bool Bans(const std::vector<std::u16string>& labels, const char16_t* label) {
  if (label == nullptr) return false;
  if (labels.empty()) return true;
  const std::u16string_view text(label);
  for (const std::u16string& listed : labels) {
    if (listed == text) return true;
  }
  return false;
}

}  // namespace QuorvexText

#endif  // QUORVEXTEXT_H
