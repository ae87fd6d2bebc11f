// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// A counted slot whose pattern overlaps itself: "aba" occurs twice in "ababa" at one place's cost.
#include "fast/fast_match.h"

namespace r = quorvex::rules;
constexpr r::Rule kRows[] = {{r::Mode::Contains, r::Field::UserName, u"aba"}};
constexpr quorvex::fast::Source kSources[] = {{kRows, 0, true}};
constexpr auto kScan = quorvex::fast::fieldMatcher<kSources, r::Field::UserName>();
