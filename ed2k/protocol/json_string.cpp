// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT

#include "protocol/json_string.h"

#include <cstddef>

namespace quorvex::ed2k {

namespace {

bool needsEscape(std::uint32_t c) noexcept { return c == '"' || c == '\\' || c < 0x20 || c == 0x7F; }

// An ASCII character that needs an escape.
void appendEscape(std::string& out, std::uint32_t c) {
  switch (c) {
    case '"':
      out += "\\\"";
      break;
    case '\\':
      out += "\\\\";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\t':
      out += "\\t";
      break;
    default:
      appendJsonUnitEscape(out, c);
  }
}

void appendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

void appendJsonUnitEscape(std::string& out, std::uint32_t unit) {
  static constexpr char kDigits[] = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kDigits[(unit >> shift) & 0xF];
}

void appendJsonEscaped(std::string& out, std::string_view utf8) {
  // Addresses, times, hashes and names never need an escape: one append for the lot.
  bool plain = true;
  for (const char c : utf8) plain = plain && !needsEscape(static_cast<unsigned char>(c));
  if (plain) {
    out += utf8;
    return;
  }
  for (const char c : utf8) {
    const auto u = static_cast<unsigned char>(c);
    if (needsEscape(u)) {
      appendEscape(out, u);
    } else {
      out += c;
    }
  }
}

void appendJsonString(std::string& out, std::string_view utf8) {
  out += '"';
  appendJsonEscaped(out, utf8);
  out += '"';
}

void appendJsonString(std::string& out, std::u16string_view text) {
  out += '"';
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n; ++i) {
    std::uint32_t cp = text[i];
    if (cp < 0x80 && needsEscape(cp)) {
      appendEscape(out, cp);
      continue;
    }
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < n && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00u);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      // A lone surrogate has no UTF-8 form; the escape keeps the code unit.
      appendJsonUnitEscape(out, cp);
      continue;
    }
    appendUtf8(out, cp);
  }
  out += '"';
}

}  // namespace quorvex::ed2k
