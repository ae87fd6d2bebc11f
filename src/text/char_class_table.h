// The character classes of the code units 0x00 to 0xFF, fixed so that every platform and
// locale classifies peer text alike. A code unit in no row of a class is not in that class.
#ifndef QUORVEX_TEXT_CHAR_CLASS_TABLE_H
#define QUORVEX_TEXT_CHAR_CLASS_TABLE_H

#include <cstdint>

#include "text/text.h"

namespace quorvex::text {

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

}  // namespace quorvex::text

#endif  // QUORVEX_TEXT_CHAR_CLASS_TABLE_H
