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

}  // namespace quorvex::names

#endif  // QUORVEX_NAMES_USERNAME_H
