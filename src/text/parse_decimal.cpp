// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include "text/text.h"

namespace quorvex::text {

namespace {

constexpr bool isAsciiDigit(char16_t u) noexcept { return u >= u'0' && u <= u'9'; }

// Correct rounding needs at most this many significant digits, plus one sticky digit that
// records whether anything non-zero was cut off behind them.
constexpr int kMaxDigits = 800;
constexpr long long kExponentCap = 1'000'000;

}  // namespace

double parseDecimal(View v) noexcept {
  std::size_t i = 0;
  const std::size_t n = v.size();
  while (i < n && isSpace(v[i])) ++i;

  bool negative = false;
  if (i < n && (v[i] == u'+' || v[i] == u'-')) {
    negative = v[i] == u'-';
    ++i;
  }

  // Mantissa: the value is digits x 10^exponent, leading zeros dropped.
  std::array<char, kMaxDigits + 32> buffer{};
  int digits = 0;
  long long exponent = 0;
  bool anyDigit = false;
  bool seenPoint = false;
  bool cutNonZero = false;
  for (; i < n; ++i) {
    const char16_t c = v[i];
    if (isAsciiDigit(c)) {
      anyDigit = true;
      if (digits == 0 && c == u'0') {
        if (seenPoint) --exponent;
      } else if (digits < kMaxDigits) {
        buffer[static_cast<std::size_t>(digits++)] = static_cast<char>(c);
        if (seenPoint) --exponent;
      } else {
        cutNonZero = cutNonZero || c != u'0';
        if (!seenPoint) ++exponent;
      }
    } else if (c == u'.' && !seenPoint) {
      seenPoint = true;
    } else {
      break;
    }
  }
  if (!anyDigit) return 0.0;

  // Exponent: only when a digit follows the letter and its optional sign.
  if (i < n && (v[i] == u'e' || v[i] == u'E' || v[i] == u'd' || v[i] == u'D')) {
    std::size_t j = i + 1;
    bool negativeExponent = false;
    if (j < n && (v[j] == u'+' || v[j] == u'-')) {
      negativeExponent = v[j] == u'-';
      ++j;
    }
    if (j < n && isAsciiDigit(v[j])) {
      long long e = 0;
      for (; j < n && isAsciiDigit(v[j]); ++j) e = std::min(e * 10 + (v[j] - u'0'), kExponentCap);
      exponent += negativeExponent ? -e : e;
    }
  }

  const double sign = negative ? -1.0 : 1.0;
  if (digits == 0) return sign * 0.0;
  if (cutNonZero) {
    buffer[static_cast<std::size_t>(digits++)] = '1';
    --exponent;
  }
  const long long magnitude = digits + exponent - 1;  // the power of ten of the leading digit
  if (magnitude > 400) return sign * HUGE_VAL;
  if (magnitude < -400) return sign * 0.0;

  std::size_t end = static_cast<std::size_t>(digits);
  buffer[end++] = 'e';
  const auto [ptr, ec] = std::to_chars(buffer.data() + end, buffer.data() + buffer.size(), exponent);
  (void)ec;  // the buffer has room for any exponent left here
  double value = 0.0;
  const auto result = std::from_chars(buffer.data(), ptr, value);
  if (result.ec == std::errc::result_out_of_range) value = magnitude > 0 ? HUGE_VAL : 0.0;
  return sign * value;
}

}  // namespace quorvex::text
