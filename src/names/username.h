// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// Nickname classifiers: a mild list with two shape tests, and a strict list with the
// doubled-tag test.
#ifndef QUORVEX_NAMES_USERNAME_H
#define QUORVEX_NAMES_USERNAME_H

#include "rules/verdict.h"
#include "text/text.h"

namespace quorvex::names {

// The reference forms (username_reference.cpp), which also explain: the steps evaluated in
// turn, the rule or test that decided and where it matched.
// "Bad USERNAME", "Community-Username", "N-Uvark" or no verdict.
Verdict explainUsernameSoft(text::View userName) noexcept;
// "Bad USERNAME", "new Ketamine" or no verdict.
Verdict explainUsernameHard(text::View userName) noexcept;

// The same answers as labels only, from one pass over the name. A name ends at its first NUL; the
// raw forms read up to it, and a null name has no verdict.
const char16_t* classifyUsernameSoft(text::View userName) noexcept;
const char16_t* classifyUsernameSoft(const char16_t* userName) noexcept;
const char16_t* classifyUsernameHard(text::View userName) noexcept;
const char16_t* classifyUsernameHard(const char16_t* userName) noexcept;

}  // namespace quorvex::names

#endif  // QUORVEX_NAMES_USERNAME_H
