// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// The mild mod-string classifier: one list over the mod string and the client version.
#ifndef QUORVEX_NAMES_MODSTRING_SOFT_H
#define QUORVEX_NAMES_MODSTRING_SOFT_H

#include "rules/verdict.h"
#include "text/text.h"

namespace quorvex::names {

// The reference form (modstring_soft_reference.cpp), which also explains which row hit.
// "Bad MODSTRING" or no verdict.
Verdict explainModstringSoft(text::View modString, text::View clientVersion) noexcept;

// The same answer as a label only, from one pass over each text. Texts end at their first NUL;
// the raw form reads up to it, and a null text has no verdict.
const char16_t* classifyModstringSoft(text::View modString, text::View clientVersion) noexcept;
const char16_t* classifyModstringSoft(const char16_t* modString, const char16_t* clientVersion) noexcept;

}  // namespace quorvex::names

#endif  // QUORVEX_NAMES_MODSTRING_SOFT_H
