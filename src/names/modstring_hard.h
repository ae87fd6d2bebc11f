// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// The strict mod-string classifier: pattern stages, then the scheme validator and the
// closing checks.
#ifndef QUORVEX_NAMES_MODSTRING_HARD_H
#define QUORVEX_NAMES_MODSTRING_HARD_H

#include <cstdint>

#include "rules/verdict.h"
#include "text/text.h"

namespace quorvex::names {

// The reference form (modstring_hard_reference.cpp), which also explains: the steps evaluated in
// turn, the rule or test that decided and where it matched.
// "Flashget", "Bad MODSTRING", "Fake Nuvark", "Bad Modstring Scheme" or no verdict.
Verdict explainModstringHard(text::View modString, text::View clientVersion) noexcept;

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

// The same scan as a machine of seven states, one table step per unit, so that the one-pass form
// can run it while it reads the mod string. The last digit's place only matters as "none",
// "right before this unit" or "further back": a hyphen moves it on together with the position,
// and an accepted hex letter leaves it behind.
class SchemeMachine {
 public:
  // `classes` are the unit's character classes (text::classesOf).
  constexpr void step(char16_t c, std::uint8_t classes) noexcept { stepKind(kindOf(c, classes)); }
  // The same with the unit's kind (below) already known.
  constexpr void stepKind(std::uint8_t kind) noexcept { state_ = kNext[state_][kind]; }
  constexpr SchemeFault fault() const noexcept {
    if (state_ == kRefused) return SchemeFault::RefusedUnit;
    return (state_ & 1U) != 0 ? SchemeFault::EndsWithSeparator : SchemeFault::None;
  }

 private:
  // A state is 2 * place + S, place 0: no digit counts, 1: the last digit (moved on by hyphens)
  // stands right before the unit, 2: further back; 6 is refused, for good.
  static constexpr std::uint8_t kRefused = 6;
  enum Kind : std::uint8_t { kStopOrSpace, kHyphen, kRefusedUnit, kDigit, kHexLetter, kOther };

 public:
  // What the scan tells apart about a unit.
  static constexpr std::uint8_t kindOf(char16_t c, std::uint8_t classes) noexcept {
    if (c == u'.' || c == u' ') return kStopOrSpace;
    if (c == u'-') return kHyphen;
    if ((classes & (text::kPunct | text::kSpace | text::kControl)) != 0) return kRefusedUnit;
    if ((classes & text::kDigit) != 0) return kDigit;
    return (classes & text::kHexDigit) != 0 ? kHexLetter : kOther;
  }

 private:
  static constexpr std::uint8_t R = kRefused;
  //                                     . or space  -   refused  digit  hex letter  other
  // Rows of eight (two unused) so that a step indexes by shifting.
  static constexpr std::uint8_t kNext[7][8] = {{1, 1, R, 2, 0, 0},   // no digit, S clear
                                               {1, 1, R, 2, 0, 0},   // no digit, S set
                                               {1, 3, R, 2, 4, R},   // digit right before, S clear
                                               {1, 3, R, 2, 4, R},   // digit right before, S set
                                               {1, 5, R, 2, R, R},   // digit further back, S clear
                                               {1, 5, R, 2, R, R},   // digit further back, S set
                                               {R, R, R, R, R, R}};  // refused
  std::uint8_t state_ = 0;
};

}  // namespace quorvex::names

#endif  // QUORVEX_NAMES_MODSTRING_HARD_H
