// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// A pattern holding NUL: the scan of a raw text could read past its end.
#include "fast/fast_match.h"

namespace r = quorvex::rules;
constexpr r::Rule kRows[] = {{r::Mode::Contains, r::Field::UserName, std::u16string_view(u"ab\0cd", 5)}};
constexpr quorvex::fast::Source kSources[] = {{kRows, 0}};
constexpr auto kScan = quorvex::fast::fieldMatcher<kSources, r::Field::UserName>();
