// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// Times as ISO 8601 in UTC, the way every line the ed2k side writes gives them: the decoder's
// records with microseconds, the gate's decision log with milliseconds.
#ifndef QUORVEX_ED2K_PROTOCOL_ISO_TIME_H
#define QUORVEX_ED2K_PROTOCOL_ISO_TIME_H

#include <cstdint>
#include <string>

namespace quorvex::ed2k {

// The digits after the seconds.
enum class TimePrecision : std::uint8_t { Milliseconds = 3, Microseconds = 6 };

// Microseconds since 1970 (UTC) as ISO 8601, e.g. "2026-12-24T17:00:00.000000Z" (or
// "...00.000Z" with milliseconds, the fraction cut, not rounded). No time zone or platform
// gmtime is involved. A year outside 0 to 9999 gives all zeros.
std::string isoTime(std::int64_t microseconds, TimePrecision precision = TimePrecision::Microseconds);

}  // namespace quorvex::ed2k

#endif  // QUORVEX_ED2K_PROTOCOL_ISO_TIME_H
