// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// Small helpers that tests use to build and print UTF-16 texts.
#ifndef QUORVEX_TESTS_SUPPORT_TEXT_HELPERS_H
#define QUORVEX_TESTS_SUPPORT_TEXT_HELPERS_H

#include <string>
#include <string_view>

namespace quorvex::testing {

// Printable ASCII as it is, every other code unit as \u and its decimal value: for messages.
inline std::string narrow(std::u16string_view s) {
  std::string out;
  for (const char16_t c : s) {
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      out += "\\u" + std::to_string(static_cast<unsigned>(c));
    }
  }
  return out;
}

// ASCII letters swapped to the other case; everything else kept.
inline std::u16string flipCase(std::u16string_view s) {
  std::u16string out(s);
  for (char16_t& c : out) {
    if (c >= u'a' && c <= u'z') {
      c = static_cast<char16_t>(c - 0x20);
    } else if (c >= u'A' && c <= u'Z') {
      c = static_cast<char16_t>(c + 0x20);
    }
  }
  return out;
}

}  // namespace quorvex::testing

#endif  // QUORVEX_TESTS_SUPPORT_TEXT_HELPERS_H
