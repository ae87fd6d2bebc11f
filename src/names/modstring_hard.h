// The strict mod-string classifier: pattern stages, then the scheme validator and the
// closing checks.
#ifndef QUORVEX_NAMES_MODSTRING_HARD_H
#define QUORVEX_NAMES_MODSTRING_HARD_H

#include "text/text.h"
#include "text/verdict.h"

namespace quorvex::names {

// "Flashget", "Bad MODSTRING", "Fake Nuvark", "Bad Modstring Scheme" or no verdict.
Verdict judgeModstringHard(text::View modString, text::View clientVersion) noexcept;

}  // namespace quorvex::names

#endif  // QUORVEX_NAMES_MODSTRING_HARD_H
