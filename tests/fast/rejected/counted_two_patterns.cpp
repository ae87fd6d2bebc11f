// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// A counted slot searched for by two patterns: both ending at one unit would count as two places.
#include "fast/fast_match.h"

namespace r = quorvex::rules;
constexpr r::Rule kRows[] = {{r::Mode::Contains, r::Field::UserName, u"[tag]"},
                             {r::Mode::Contains, r::Field::UserName, u"tag]"}};
constexpr quorvex::fast::Source kSources[] = {{kRows, 0, true}};
constexpr auto kScan = quorvex::fast::fieldMatcher<kSources, r::Field::UserName>();
