// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// The reference form of the nickname classifiers: every step evaluated in turn, the first that
// holds explained.
#include <cstddef>

#include "names/username.h"
#include "names/username_steps.h"
#include "rules/steps.h"

namespace quorvex::names {

namespace {

using namespace username_steps;

rules::Subject subjectOf(text::View name) noexcept {
  rules::Subject subject;
  subject[rules::Field::UserName] = name;
  return subject;
}

// No proper prefix of the tag is also its suffix, so two occurrences never overlap: counting
// the places where it occurs counts what the two searches below find.
constexpr bool occurrencesCannotOverlap(text::View tag) {
  for (std::size_t k = 1; k < tag.size(); ++k) {
    if (tag.substr(0, k) == tag.substr(tag.size() - k)) return false;
  }
  return true;
}
static_assert(occurrencesCannotOverlap(kEPlusTag));

// "[ePlus]" at least twice. Two occurrences cannot overlap, so the second search starts right
// behind the first one's closing bracket.
bool holdsDoubledEPlusTag(text::View name) noexcept {
  constexpr text::View kTag = kEPlusTag;
  if (name.size() < 2 * kTag.size()) return false;
  const std::size_t first = text::contains(name, kTag);
  if (first == text::npos) return false;
  return text::contains(name.substr(first + kTag.size()), kTag) != text::npos;
}

}  // namespace

Verdict explainUsernameSoft(text::View userName) noexcept {
  const text::View name = text::untilNul(userName);
  return rules::explainSteps<kSoftSteps>(subjectOf(name), [&](auto step, Reason&) {
    if constexpr (kSoftSteps[step].id == kControlUnits) {
      return hasControlUnitsAtOneAndThree(name);
    } else {
      return opensWithLowercaseV(name) && text::contains(name, kComMarker) != text::npos;
    }
  });
}

Verdict explainUsernameHard(text::View userName) noexcept {
  const text::View name = text::untilNul(userName);
  return rules::explainSteps<kHardSteps>(subjectOf(name), [&](auto, Reason&) { return holdsDoubledEPlusTag(name); });
}

}  // namespace quorvex::names
