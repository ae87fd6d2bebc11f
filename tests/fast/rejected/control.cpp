// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// The same shape as the rejected fixtures, accepted: the check itself compiles what it should.
#include "fast/fast_match.h"

namespace r = quorvex::rules;
constexpr r::Rule kRows[] = {{r::Mode::Contains, r::Field::UserName, u"[tag]"}};
constexpr quorvex::fast::Source kSources[] = {{kRows, 0, true}};
constexpr auto kScan = quorvex::fast::fieldMatcher<kSources, r::Field::UserName>();
