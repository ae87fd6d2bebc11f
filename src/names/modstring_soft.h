// The mild mod-string classifier: one list over the mod string and the client version.
#ifndef QUORVEX_NAMES_MODSTRING_SOFT_H
#define QUORVEX_NAMES_MODSTRING_SOFT_H

#include "text/text.h"
#include "text/verdict.h"

namespace quorvex::names {

// "Bad MODSTRING" or no verdict.
Verdict judgeModstringSoft(text::View modString, text::View clientVersion) noexcept;

// The same answer as a label only, from one pass over each text. Texts end at their first NUL;
// the raw form reads up to it, and a null text has no verdict.
const char16_t* classifyModstringSoft(text::View modString, text::View clientVersion) noexcept;
const char16_t* classifyModstringSoft(const char16_t* modString, const char16_t* clientVersion) noexcept;

}  // namespace quorvex::names

#endif  // QUORVEX_NAMES_MODSTRING_SOFT_H
