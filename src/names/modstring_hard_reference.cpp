// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// The reference form of the strict mod-string classifier: every step evaluated in turn, the
// first that holds explained.
#include <cstddef>
#include <cstdint>

#include "names/modstring_hard.h"
#include "names/modstring_hard_steps.h"
#include "rules/steps.h"

namespace quorvex::names {

using namespace modstring_hard_steps;

// The scan keeps three values, reset for every mod string:
//   D  position of the last digit of the current version group, -1 when no digit counts; a hyphen
//      after a digit moves it on by one, so that the one hex letter may stand behind the hyphen
//   S  the last accepted code unit was a separator
//   R  a code unit was refused
// and applies to each code unit c, at position i, the first row that matches:
//   1  c is '.' or ' '                                 S = true; D = -1
//   2  c is '-'                                        S = true; D = D + 1 unless D is -1
//   3  c is punctuation, white space or control        R = true
//   4  c is a digit                                    S = false; D = i
//   5  D is i - 1 and c is a hex digit                 S = false
//   6  D is not -1                                     S = false; R = true
//   7  anything else                                   S = false
// It stops at the first refusal; a mod string that ends with S set fails as well.
// Superscript digits are punctuation too, so row 3 refuses them before row 4 sees them.
SchemeFault scanScheme(View modString) noexcept {
  std::ptrdiff_t d = -1;
  bool s = false;
  bool r = false;
  const auto length = static_cast<std::ptrdiff_t>(modString.size());
  for (std::ptrdiff_t i = 0; i < length && !r; ++i) {
    const char16_t c = modString[static_cast<std::size_t>(i)];
    const std::uint8_t classes = text::classesOf(c);
    if (c == u'.' || c == u' ') {  // 1
      s = true;
      d = -1;
    } else if (c == u'-') {  // 2
      s = true;
      if (d != -1) ++d;
    } else if ((classes & (text::kPunct | text::kSpace | text::kControl)) != 0) {  // 3
      r = true;
    } else if ((classes & text::kDigit) != 0) {  // 4
      s = false;
      d = i;
    } else if (d == i - 1 && (classes & text::kHexDigit) != 0) {  // 5
      s = false;
    } else if (d != -1) {  // 6
      s = false;
      r = true;
    } else {  // 7
      s = false;
    }
  }
  if (r) return SchemeFault::RefusedUnit;
  if (s) return SchemeFault::EndsWithSeparator;
  return SchemeFault::None;
}

Verdict explainModstringHard(View modString, View clientVersion) noexcept {
  const View m = text::untilNul(modString);
  const View v = text::untilNul(clientVersion);
  rules::Subject subject;
  subject[rules::Field::ModString] = m;
  subject[rules::Field::ClientVersion] = v;
  return rules::explainSteps<kSteps>(subject, [&](auto step, Reason& reason) {
    constexpr Test test = static_cast<Test>(kSteps[step].id);
    if constexpr (test == kOnlyWhiteSpace) {
      return !m.empty() && text::allSpace(m);
    } else if constexpr (test == kEdonkeyClient) {
      return !m.empty() && found(text::containsNoCase(v, kEdonkey));
    } else if constexpr (test == kBracketFirst) {
      return opensWithBracket(m);
    } else if constexpr (test == kNuvarkBracket) {
      return found(text::containsNoCase(m, kNuvark)) && found(text::containsNoCase(m, kClosingBracket));
    } else if constexpr (test == kShortForClient) {
      return !exemptFromScheme(m) && tooShortForClient(m, v);
    } else if constexpr (test == kSchemeFault) {
      if (exemptFromScheme(m)) return false;
      switch (scanScheme(m)) {
        case SchemeFault::RefusedUnit:
          return true;  // the step's own test name
        case SchemeFault::EndsWithSeparator:
          reason.test = "ends with a separator";
          return true;
        case SchemeFault::None:
          break;
      }
      return false;
    } else {
      static_assert(test == kSpaceFirst);
      return opensWithSpace(m);
    }
  });
}

}  // namespace quorvex::names
