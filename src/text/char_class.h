// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// Character classes: fixed for code units below 0x100, so that every platform and locale
// classifies peer text alike, and by Unicode general category above; 0xFFFF belongs to no class.
#ifndef QUORVEX_TEXT_CHAR_CLASS_H
#define QUORVEX_TEXT_CHAR_CLASS_H

#include <array>
#include <cstdint>

#include "text/unicode_tables.h"

namespace quorvex::text {

enum CharClass : std::uint8_t {
  kSpace = 1U << 0,
  kPunct = 1U << 1,
  kControl = 1U << 2,
  kDigit = 1U << 3,
  kHexDigit = 1U << 4,
};

// The classes of the code units 0x00 to 0xFF. A code unit in no row of a class is not in it.

struct Latin1Row {
  char16_t first;
  char16_t last;
  std::uint8_t classes;
};

inline constexpr std::uint8_t kNone = 0;

inline constexpr Latin1Row kLatin1Rows[] = {
    {0x00, 0x08, kControl},            // control characters
    {0x09, 0x0D, kControl | kSpace},   // tab, line feed, vertical tab, form feed, carriage return
    {0x0E, 0x1F, kControl},            // control characters
    {0x20, 0x20, kSpace},              // space
    {0x21, 0x2F, kPunct},              // ! " # $ % & ' ( ) * + , - . /
    {0x30, 0x39, kDigit | kHexDigit},  // 0 to 9
    {0x3A, 0x40, kPunct},              // : ; < = > ? @
    {0x41, 0x46, kHexDigit},           // A to F
    {0x47, 0x5A, kNone},               // G to Z
    {0x5B, 0x60, kPunct},              // [ \ ] ^ _ `
    {0x61, 0x66, kHexDigit},           // a to f
    {0x67, 0x7A, kNone},               // g to z
    {0x7B, 0x7E, kPunct},              // { | } ~
    {0x7F, 0x9F, kControl},            // delete and the second block of control characters
    {0xA0, 0xA0, kSpace},              // no-break space
    {0xA1, 0xB1, kPunct},              // Latin-1 signs and symbols, ª and the soft hyphen among them
    {0xB2, 0xB3, kDigit | kPunct},     // superscript two and three
    {0xB4, 0xB8, kPunct},              // acute accent, micro sign, pilcrow, middle dot, cedilla
    {0xB9, 0xB9, kDigit | kPunct},     // superscript one
    {0xBA, 0xBF, kPunct},              // º, », the vulgar fractions, ¿
    {0xC0, 0xD6, kNone},               // À to Ö
    {0xD7, 0xD7, kPunct},              // multiplication sign ×
    {0xD8, 0xF6, kNone},               // Ø to ö, ß included
    {0xF7, 0xF7, kPunct},              // division sign ÷
    {0xF8, 0xFF, kNone},               // ø to ÿ
};

// The rows as one table, read once per unit below 0x100.
inline constexpr std::array<std::uint8_t, 256> kLatin1Classes = [] {
  std::array<std::uint8_t, 256> table{};
  for (const Latin1Row& row : kLatin1Rows) {
    for (unsigned u = row.first; u <= row.last; ++u) table[u] = row.classes;
  }
  return table;
}();

constexpr std::uint8_t classesOf(char16_t u) noexcept {
  return u < 0x100 ? kLatin1Classes[u] : unicode::classesFromCategory(u);
}
constexpr bool isSpace(char16_t u) noexcept { return (classesOf(u) & kSpace) != 0; }
constexpr bool isPunct(char16_t u) noexcept { return (classesOf(u) & kPunct) != 0; }
constexpr bool isControl(char16_t u) noexcept { return (classesOf(u) & kControl) != 0; }
constexpr bool isDigit(char16_t u) noexcept { return (classesOf(u) & kDigit) != 0; }
constexpr bool isHexDigit(char16_t u) noexcept { return (classesOf(u) & kHexDigit) != 0; }

}  // namespace quorvex::text

#endif  // QUORVEX_TEXT_CHAR_CLASS_H
