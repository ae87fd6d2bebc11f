// Nickname classifiers: a mild list with two shape tests, and a strict list with the
// doubled-tag test.
#ifndef QUORVEX_NAMES_USERNAME_H
#define QUORVEX_NAMES_USERNAME_H

#include "text/text.h"
#include "text/verdict.h"

namespace quorvex::names {

// "Bad USERNAME", "Community-Username", "N-Uvark" or no verdict.
Verdict judgeUsernameSoft(text::View userName) noexcept;
// "Bad USERNAME", "new Ketamine" or no verdict.
Verdict judgeUsernameHard(text::View userName) noexcept;

// The same answers as labels only, from one pass over the name. A name ends at its first NUL; the
// raw forms read up to it, and a null name has no verdict.
const char16_t* classifyUsernameSoft(text::View userName) noexcept;
const char16_t* classifyUsernameSoft(const char16_t* userName) noexcept;
const char16_t* classifyUsernameHard(text::View userName) noexcept;
const char16_t* classifyUsernameHard(const char16_t* userName) noexcept;

}  // namespace quorvex::names

#endif  // QUORVEX_NAMES_USERNAME_H
