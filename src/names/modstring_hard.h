// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// The strict mod-string classifier: pattern stages, then the scheme validator and the
// closing checks.
#ifndef QUORVEX_NAMES_MODSTRING_HARD_H
#define QUORVEX_NAMES_MODSTRING_HARD_H

#include <array>
#include <cstddef>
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

// The same scan as a machine of seven states, one step per unit, so that the one-pass form can
// run it while it reads the mod string. The last digit's place only matters as "none", "right
// before this unit" or "further back": a hyphen moves it on together with the position, and an
// accepted hex letter leaves it behind.
//
// A step is what a unit does to every state at once, one byte a state in a word: the word is
// read by the unit alone, so that going from one state to the next is a shift of it, and a long
// mod string does not wait on a table read at every unit.
class SchemeMachine {
 public:
  using Step = std::uint64_t;

  // `classes` are the unit's character classes (text::classesOf).
  constexpr void step(char16_t c, std::uint8_t classes) noexcept { take(stepOf(kindOf(c, classes))); }
  constexpr void take(Step s) noexcept { state_ = static_cast<std::uint32_t>((s >> state_) & 0xFFU); }
  constexpr SchemeFault fault() const noexcept {
    const std::uint32_t state = state_ / 8;
    if (state == kRefused) return SchemeFault::RefusedUnit;
    return (state & 1U) != 0 ? SchemeFault::EndsWithSeparator : SchemeFault::None;
  }

 private:
  // A state is 2 * place + S, place 0: no digit counts, 1: the last digit (moved on by hyphens)
  // stands right before the unit, 2: further back; 6 is refused, for good.
  static constexpr std::uint8_t kRefused = 6;
  static constexpr std::size_t kStates = 7;
  enum Kind : std::uint8_t { kStopOrSpace, kHyphen, kRefusedUnit, kDigit, kHexLetter, kOther, kKinds };

 public:
  // What the scan tells apart about a unit.
  static constexpr std::uint8_t kindOf(char16_t c, std::uint8_t classes) noexcept {
    if (c == u'.' || c == u' ') return kStopOrSpace;
    if (c == u'-') return kHyphen;
    if ((classes & (text::kPunct | text::kSpace | text::kControl)) != 0) return kRefusedUnit;
    if ((classes & text::kDigit) != 0) return kDigit;
    return (classes & text::kHexDigit) != 0 ? kHexLetter : kOther;
  }
  // The step of a unit of that kind: byte k holds 8 times the state that state k goes to.
  static constexpr Step stepOf(std::uint8_t kind) noexcept { return kSteps[kind]; }

 private:
  static constexpr std::uint8_t R = kRefused;
  //                                                  . or space  -  refused  digit  hex letter  other
  static constexpr std::uint8_t kNext[kStates][kKinds] = {{1, 1, R, 2, 0, 0},   // no digit, S clear
                                                          {1, 1, R, 2, 0, 0},   // no digit, S set
                                                          {1, 3, R, 2, 4, R},   // digit right before, S clear
                                                          {1, 3, R, 2, 4, R},   // digit right before, S set
                                                          {1, 5, R, 2, R, R},   // digit further back, S clear
                                                          {1, 5, R, 2, R, R},   // digit further back, S set
                                                          {R, R, R, R, R, R}};  // refused
  static constexpr std::array<Step, kKinds> kSteps = [] {
    std::array<Step, kKinds> steps{};
    for (std::size_t kind = 0; kind < kKinds; ++kind) {
      for (std::size_t state = 0; state < kStates; ++state) steps[kind] |= Step{8U * kNext[state][kind]} << (8 * state);
    }
    return steps;
  }();
  std::uint32_t state_ = 0;  // 8 times the state, the shift that reads its byte of a step
};

}  // namespace quorvex::names

#endif  // QUORVEX_NAMES_MODSTRING_HARD_H
