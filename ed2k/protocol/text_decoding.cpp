// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT

#include "protocol/text_decoding.h"

#include <cstddef>

namespace quorvex::ed2k {

// Decodes text in one pass, trying the one- to four-byte UTF-8 forms at each position and falling
// back to Latin-1. A failed sequence uses up just its first byte, so the bytes after it are tried
// afresh as starts of their own.
std::u16string decodeText(std::span<const std::uint8_t> bytes) {
  std::u16string text;
  text.reserve(bytes.size());  // never more code units than bytes
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  // The bounds test comes first, so a sequence cut off by the end is never read past it. Narrowed
  // limits refuse bad second bytes: E0 80 80 fails, as E0 needs at least A0, and gives three
  // units.
  auto continuation = [&](std::size_t at, std::uint8_t low = 0x80, std::uint8_t high = 0xBF) {
    return at < n && bytes[at] >= low && bytes[at] <= high;
  };
  while (i < n) {
    const std::uint8_t b = bytes[i];
    std::uint32_t cp = 0;
    std::size_t size = 0;
    // Well-formed sequences only: no overlong forms, no surrogates, nothing above U+10FFFF.
    if (b < 0x80) {
      cp = b;
      size = 1;
    } else if (b >= 0xC2 && b <= 0xDF && continuation(i + 1)) {
      cp = (b & 0x1Fu) << 6 | (bytes[i + 1] & 0x3Fu);
      size = 2;
    } else if (b >= 0xE0 && b <= 0xEF && continuation(i + 1, b == 0xE0 ? 0xA0 : 0x80, b == 0xED ? 0x9F : 0xBF) &&
               continuation(i + 2)) {
      cp = (b & 0x0Fu) << 12 | (bytes[i + 1] & 0x3Fu) << 6 | (bytes[i + 2] & 0x3Fu);
      size = 3;
    } else if (b >= 0xF0 && b <= 0xF4 && continuation(i + 1, b == 0xF0 ? 0x90 : 0x80, b == 0xF4 ? 0x8F : 0xBF) &&
               continuation(i + 2) && continuation(i + 3)) {
      cp = (b & 0x07u) << 18 | (bytes[i + 1] & 0x3Fu) << 12 | (bytes[i + 2] & 0x3Fu) << 6 | (bytes[i + 3] & 0x3Fu);
      size = 4;
    } else {
      // Not UTF-8: the byte is a Latin-1 character.
      text.push_back(static_cast<char16_t>(b));
      ++i;
      continue;
    }
    if (cp >= 0x10000) {
      // U+1F600 leaves 0xF600 here: the top ten bits, 0x3D, give D83D and the low ten, 0x200, give
      // DE00.
      cp -= 0x10000;
      text.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      text.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      text.push_back(static_cast<char16_t>(cp));
    }
    i += size;
  }
  return text;
}

}  // namespace quorvex::ed2k
