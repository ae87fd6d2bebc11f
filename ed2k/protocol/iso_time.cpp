// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT

#include "protocol/iso_time.h"

#include <cstddef>

namespace quorvex::ed2k {

namespace {

// Days since 1970-01-01 to a civil date (proleptic Gregorian), so that no time zone or
// platform-specific gmtime is involved.
void civilFromDays(std::int64_t days, std::int64_t& year, unsigned& month, unsigned& day) noexcept {
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto doe = static_cast<unsigned>(days - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = doy - (153 * mp + 2) / 5 + 1;
  month = mp < 10 ? mp + 3 : mp - 9;
  year = static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0);
}

}  // namespace

std::string isoTime(std::int64_t microseconds, TimePrecision precision) {
  constexpr std::int64_t kPerSecond = 1'000'000;
  constexpr std::int64_t kPerDay = 86'400;
  std::int64_t seconds = microseconds / kPerSecond;
  std::int64_t fraction = microseconds % kPerSecond;
  if (fraction < 0) {
    fraction += kPerSecond;
    --seconds;
  }
  std::int64_t days = seconds / kPerDay;
  std::int64_t inDay = seconds % kPerDay;
  if (inDay < 0) {
    inDay += kPerDay;
    --days;
  }
  std::int64_t year = 0;
  unsigned month = 0;
  unsigned day = 0;
  civilFromDays(days, year, month, day);
  const auto fractionDigits = static_cast<std::size_t>(precision);
  // Written digit by digit: this runs once per record.
  std::string text = "0000-00-00T00:00:00.000000Z";
  text.erase(20 + fractionDigits, 6 - fractionDigits);
  auto digits = [&text](std::size_t end, std::int64_t value, int count) {
    for (int i = 0; i < count; ++i, value /= 10)
      text[end - static_cast<std::size_t>(i)] = static_cast<char>('0' + value % 10);
  };
  if (year < 0 || year > 9999) return text;  // beyond what a capture holds
  digits(3, year, 4);
  digits(6, month, 2);
  digits(9, day, 2);
  digits(12, inDay / 3600, 2);
  digits(15, inDay / 60 % 60, 2);
  digits(18, inDay % 60, 2);
  for (std::size_t i = fractionDigits; i < 6; ++i) fraction /= 10;
  digits(19 + fractionDigits, fraction, static_cast<int>(fractionDigits));
  return text;
}

}  // namespace quorvex::ed2k
