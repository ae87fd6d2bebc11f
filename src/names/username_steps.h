// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// The nickname classifiers as data: their steps in order and the structural tests that both
// forms share. Included by the one-pass form (username.cpp) and the reference
// (username_reference.cpp) only.
#ifndef QUORVEX_NAMES_USERNAME_STEPS_H
#define QUORVEX_NAMES_USERNAME_STEPS_H

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "names/username_lists.h"
#include "quorvex_catalog.h"
#include "rules/labels.h"
#include "rules/steps.h"
#include "text/text.h"

namespace quorvex::names::username_steps {

// Names shorter than this are not judged by their shape.
inline constexpr std::size_t kShortestShapedName = 4;

// One community hides control characters in the second and fourth code units of its nicknames.
// Only units up to U+001F count; DEL and the C1 controls do not.
inline bool hasControlUnitsAtOneAndThree(text::View name) noexcept {
  constexpr char16_t kLastControl = 0x1F;
  return name.size() >= kShortestShapedName && name[1] <= kLastControl && name[3] <= kLastControl;
}

inline constexpr text::View kComMarker = kComMarkerSearch[0].first.tests[0].pattern;
inline constexpr text::View kEPlusTag = kEPlusTagSearch[0].first.tests[0].pattern;

// A name long enough to be judged by its shape that opens with a lowercase v; the test holds when
// it also holds ":com " (trailing space, case as written).
inline bool opensWithLowercaseV(text::View name) noexcept {
  return name.size() >= kShortestShapedName && name[0] == u'v';
}

// One-pass slots.
enum SoftSlot : std::uint8_t { kSoftListHit, kComMarkerHit };
enum HardSlot : std::uint8_t { kMainListHit, kEPlusTagHit, kClosingListHit };

// Structural tests.
enum Test : std::uint8_t { kControlUnits, kLowercaseVWithComMarker, kDoubledTag };

inline constexpr std::string_view kControlTest = "control-character test";
inline constexpr std::string_view kFirstCharacterTest = "first-character test";
inline constexpr std::string_view kDoubledTagTest = "doubled-tag test";

// The exports that answer for the two classifiers.
inline constexpr std::string_view kSoftExportName = qvz_export_name(QVZ_EXPORT_UsernameSoft);
inline constexpr std::string_view kHardExportName = qvz_export_name(QVZ_EXPORT_UsernameHard);

// The mild classifier: the list, then the two shape tests.
inline constexpr rules::Step kSoftSteps[] = {
    rules::listStep(kUsernameSoftListInfo, kSoftListHit),
    rules::testStep(labels::CommunityUsername, kControlTest, kControlTest, kControlUnits),
    rules::testStep(labels::NUvark, kFirstCharacterTest, kFirstCharacterTest, kLowercaseVWithComMarker),
};

// The strict classifier. The main list runs before the doubled-tag test and the closing list
// after it; that order alone decides between "Bad USERNAME" and "new Ketamine".
inline constexpr rules::Step kHardSteps[] = {
    rules::listStep(kUsernameHardMainListInfo, kMainListHit),
    rules::testStep(labels::NewKetamine, kDoubledTagTest, kDoubledTagTest, kDoubledTag),
    rules::listStep(kUsernameHardClosingListInfo, kClosingListHit),
};

}  // namespace quorvex::names::username_steps

#endif  // QUORVEX_NAMES_USERNAME_STEPS_H
