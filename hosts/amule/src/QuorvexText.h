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
// The texts that pass between aMule and the Quorvex library, and the settings' words, in standard
// C++ alone (so they are tested without wxWidgets): aMule holds text as code points (wxString of
// 32-bit wchar_t), the library takes and answers UTF-16.
#ifndef QUORVEXTEXT_H
#define QUORVEXTEXT_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "quorvex_catalog.h"

namespace QuorvexText {

// Appends one code point as UTF-16: below U+10000 one unit (a lone surrogate stays the unit it
// is), up to U+10FFFF a surrogate pair, anything above the replacement character U+FFFD. A NUL
// becomes U+FFFD too: the library reads a text up to its first NUL, and a peer must not hide
// the rest of its nickname behind one.
inline void AppendUtf16(std::u16string& out, std::uint32_t c) {
  if (c == 0) {
    out += u'\uFFFD';
  } else if (c < 0x10000) {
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

// Sixteen bytes (a user hash) as 32 upper-case hex digits, written over `out`, whose buffer is
// reused from one hello to the next.
inline void AssignHex(std::u16string& out, const std::uint8_t* bytes, std::size_t count) {
  static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
  out.resize(2 * count);
  for (std::size_t i = 0; i < count; ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 15];
  }
}

// A peer's text made fit for one line of aMule's log, between double quotes: every control
// character (C0, DEL, C1) and the line and paragraph separators (U+2028, U+2029) written as an
// escape, so that no peer can start a line of its own or steer a terminal, and the quote and
// the backslash escaped so that the text ends where the line says.
inline std::u32string EscapeForLog(std::u32string_view text) {
  static constexpr char32_t kDigits[] = U"0123456789ABCDEF";
  std::u32string out;
  out.reserve(text.size());
  for (const char32_t c : text) {
    if (c == U'"' || c == U'\\') {
      out += U'\\';
      out += c;
    } else if (c == U'\n') {
      out += U"\\n";
    } else if (c == U'\r') {
      out += U"\\r";
    } else if (c == U'\t') {
      out += U"\\t";
    } else if (c < 0x20 || (c >= 0x7F && c < 0xA0)) {
      out += U"\\x";
      out += kDigits[(c >> 4) & 15];
      out += kDigits[c & 15];
    } else if (c == 0x2028 || c == 0x2029) {
      out += U"\\u202";
      out += kDigits[c & 15];
    } else {
      out += c;
    }
  }
  return out;
}

// A setting's value without the blanks around it (amule.conf keeps a trailing space).
template <typename Char>
std::basic_string<Char> Trim(std::basic_string_view<Char> text) {
  const auto blank = [](Char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  std::size_t first = 0, last = text.size();
  while (first < last && blank(text[first])) ++first;
  while (last > first && blank(text[last - 1])) --last;
  return std::basic_string<Char>(text.substr(first, last - first));
}

template <typename Char>
std::basic_string<Char> LowerAscii(std::basic_string_view<Char> text) {
  std::basic_string<Char> out(text);
  for (Char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<Char>(c - 'A' + 'a');
  }
  return out;
}

// The labels of a Ban= list: separated by commas, blanks around each dropped, empty ones left
// out.
inline std::vector<std::u16string> SplitLabels(std::u16string_view list) {
  std::vector<std::u16string> labels;
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t end = list.find(u',', start);
    if (end == std::u16string_view::npos) end = list.size();
    std::u16string label = Trim(list.substr(start, end - start));
    if (!label.empty()) labels.push_back(std::move(label));
    start = end + 1;
  }
  return labels;
}

// Whether a verdict bans: any label when the list is empty, else only the listed ones.
inline bool Bans(const std::vector<std::u16string>& labels, const char16_t* label) {
  if (label == nullptr) return false;
  if (labels.empty()) return true;
  const std::u16string_view text(label);
  return std::find(labels.begin(), labels.end(), text) != labels.end();
}

inline std::size_t EditDistance(std::u16string_view a, std::u16string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// For a Ban= label that is none of the library's: the catalog's labels it may have meant (one
// holding the other or within three edits, letter case aside), or every label when none is close.
inline std::vector<std::u16string_view> CloseLabels(std::u16string_view wrong) {
  std::vector<std::u16string_view> close, every;
  const std::u16string want = LowerAscii(wrong);
  for (std::size_t index = 0; index < QVZ_LABEL_COUNT; ++index) {
    const std::u16string_view known = qvz_label_text(index);
    every.push_back(known);
    const std::u16string low = LowerAscii(known);
    if (low.find(want) != std::u16string::npos || want.find(low) != std::u16string::npos ||
        EditDistance(low, want) <= 3) {
      close.push_back(known);
    }
  }
  return close.empty() ? every : close;
}

// The first label of a Ban= list that is none of the catalog's, or none. Labels are matched
// whole, letter case included (a NUL cannot be part of one).
inline const std::u16string* UnknownLabel(const std::vector<std::u16string>& labels) {
  for (const std::u16string& label : labels) {
    if (label.find(u'\0') != std::u16string::npos || qvz_label_find(label.c_str()) == QVZ_LABEL_COUNT) return &label;
  }
  return nullptr;
}

// The major version in a shared object's name as its SONAME gives it ("libquorvex.so.1" is 1);
// -1 when the name has no version after ".so.".
inline int SonameMajor(std::string_view soname) {
  const std::size_t at = soname.rfind(".so.");
  if (at == std::string_view::npos) return -1;
  int major = 0;
  std::size_t i = at + 4;
  if (i >= soname.size()) return -1;
  for (; i < soname.size() && soname[i] != '.'; ++i) {
    if (soname[i] < '0' || soname[i] > '9' || major > 100000) return -1;
    major = major * 10 + (soname[i] - '0');
  }
  return major;
}

}  // namespace QuorvexText

#endif  // QUORVEXTEXT_H
