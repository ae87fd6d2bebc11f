// The strict mod-string classifier: pattern stages, then the scheme validator and the
// closing checks.
#ifndef QUORVEX_NAMES_MODSTRING_HARD_H
#define QUORVEX_NAMES_MODSTRING_HARD_H

#include "text/text.h"
#include "text/verdict.h"

namespace quorvex::names {

// "Flashget", "Bad MODSTRING", "Fake Nuvark", "Bad Modstring Scheme" or no verdict.
Verdict judgeModstringHard(text::View modString, text::View clientVersion) noexcept;

// The same answers as labels only, from one pass over each text. Texts end at their first NUL;
// the raw form reads up to it, and a null text has no verdict.
const char16_t* classifyModstringHard(text::View modString, text::View clientVersion) noexcept;
const char16_t* classifyModstringHard(const char16_t* modString, const char16_t* clientVersion) noexcept;

// The shape a mod string must have: names and versions of letters and digits, separated by
// spaces, full stops and hyphens, not ending with a separator, and at most one hex letter right
// after the digits of a version group ("1a", "1-a"). What is wrong with a mod string, if anything:
enum class SchemeFault {
  None,
  RefusedUnit,        // other punctuation, white space or control, or a letter after a version
  EndsWithSeparator,  // the last accepted unit was a space, full stop or hyphen
};
SchemeFault scanScheme(text::View modString) noexcept;
inline bool schemeIsValid(text::View modString) noexcept { return scanScheme(modString) == SchemeFault::None; }

}  // namespace quorvex::names

#endif  // QUORVEX_NAMES_MODSTRING_HARD_H
