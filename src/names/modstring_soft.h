// The mild mod-string classifier: one list over the mod string and the client version.
#ifndef QUORVEX_NAMES_MODSTRING_SOFT_H
#define QUORVEX_NAMES_MODSTRING_SOFT_H

#include "text/text.h"
#include "text/verdict.h"

namespace quorvex::names {

// "Bad MODSTRING" or no verdict.
Verdict judgeModstringSoft(text::View modString, text::View clientVersion) noexcept;

}  // namespace quorvex::names

#endif  // QUORVEX_NAMES_MODSTRING_SOFT_H
