// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// The one-pass form of the nickname classifiers: one scan over the name finds every list's hits
// and the structural searches, then the steps are decided on what it found.
#include "names/username.h"

#include "fast/fast_match.h"
#include "names/username_steps.h"

namespace quorvex::names {

namespace {

using namespace username_steps;

constexpr fast::Source kSoftSources[] = {{kUsernameSoftList, kSoftListHit}, {kComMarkerSearch, kComMarkerHit}};
static_assert(fast::coversSteps(kSoftSteps, kSoftSources));
constexpr auto kSoftScan = fast::fieldMatcher<kSoftSources, rules::Field::UserName>();

constexpr fast::Source kHardSources[] = {{kUsernameHardMainList, kMainListHit},
                                         {kEPlusTagSearch, kEPlusTagHit, true},
                                         {kUsernameHardClosingList, kClosingListHit}};
static_assert(fast::coversSteps(kHardSteps, kHardSources));
constexpr auto kHardScan = fast::fieldMatcher<kHardSources, rules::Field::UserName>();

// The list stops the scan at its first hit.
template <typename Name>
const char16_t* softInOnePass(Name userName) noexcept {
  fast::Found found;
  const fast::Scanned scanned = kSoftScan.scan(userName, found, fast::bit(kSoftListHit));
  const text::View name = scanned.text;
  return fast::decide<kSoftSteps>(found, [&](auto step) {
    if constexpr (kSoftSteps[step].id == kControlUnits) {
      return hasControlUnitsAtOneAndThree(name);
    } else {
      return opensWithLowercaseV(name) && found.has(kComMarkerHit);
    }
  });
}

// The main list stops the scan at its first hit; the tag counts its occurrences.
template <typename Name>
const char16_t* hardInOnePass(Name userName) noexcept {
  fast::Found found;
  kHardScan.scan(userName, found, fast::bit(kMainListHit));
  return fast::decide<kHardSteps>(found, [&](auto) { return found.hasTwice(kEPlusTagHit); });
}

}  // namespace

const char16_t* classifyUsernameSoft(text::View userName) noexcept { return softInOnePass(userName); }
const char16_t* classifyUsernameSoft(const char16_t* userName) noexcept {
  return userName == nullptr ? nullptr : softInOnePass(userName);
}
const char16_t* classifyUsernameHard(text::View userName) noexcept { return hardInOnePass(userName); }
const char16_t* classifyUsernameHard(const char16_t* userName) noexcept {
  return userName == nullptr ? nullptr : hardInOnePass(userName);
}

}  // namespace quorvex::names
