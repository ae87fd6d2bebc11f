// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// The strict mod-string classifier as data: its steps in order and the structural tests that both
// forms share. Included by the one-pass form (modstring_hard.cpp) and the reference
// (modstring_hard_reference.cpp) only.
#ifndef QUORVEX_NAMES_MODSTRING_HARD_STEPS_H
#define QUORVEX_NAMES_MODSTRING_HARD_STEPS_H

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "names/modstring_hard_lists.h"
#include "quorvex_catalog.h"
#include "rules/labels.h"
#include "rules/steps.h"
#include "text/text.h"

namespace quorvex::names::modstring_hard_steps {

using text::View;

inline bool found(std::size_t position) noexcept { return position != text::npos; }

inline constexpr View kEdonkey = kEdonkeyClientSearch[0].first.tests[0].pattern;
inline constexpr View kNuvark = kNuvarkSearch[0].first.tests[0].pattern;
inline constexpr View kShortRuleClient = kShortRuleClientSearch[0].first.tests[0].pattern;
inline constexpr View kClosingBracket = u"]";

inline bool opensWithBracket(View m) noexcept { return !m.empty() && m.front() == u'['; }
inline bool opensWithSpace(View m) noexcept { return !m.empty() && m.front() == u' '; }

// Mod strings whose shape is not judged: the empty one, and those that begin with one of the
// words below. "CHN " exempts only a mod string longer than 8 code units.
inline bool exemptFromScheme(View m) noexcept {
  if (m.empty()) return true;
  // The three words differ in their first unit, which settles most mod strings at once.
  switch (m.front()) {
    case u'C':
      return m.size() > 8 && m.starts_with(u"CHN ");
    case u'A':
      return m.starts_with(u"Apollo");
    case u's':
      return m.starts_with(u"sivka");
    default:
      return false;
  }
}

// Short rule: a client version with "zKavo v" in it and a mod string of at most four code units.
inline constexpr std::size_t kLongestShortModstring = 4;
inline bool tooShortForClient(View m, View v) noexcept {
  return m.size() <= kLongestShortModstring && found(text::contains(v, kShortRuleClient));
}

// One-pass slots. The four pattern stages share one, since all of them answer "Bad MODSTRING"
// and nothing else stands between them.
enum Slot : std::uint8_t { kFlashgetHit, kStagesHit, kEdonkeyHit, kNuvarkHit, kFakeHit, kClosingHit };

// Structural tests.
enum Test : std::uint8_t {
  kOnlyWhiteSpace,  // a non-empty mod string made only of white space (what trimming would empty)
  kEdonkeyClient,   // an edonkey client version; needs a mod string to judge
  kBracketFirst,    // needs a mod string to judge
  kNuvarkBracket,   // "Nuvark" and a closing bracket anywhere, before or after the name
  kShortForClient,  // the short rule, unless the mod string is exempt from the scheme
  kSchemeFault,     // the scheme scan, unless exempt
  kSpaceFirst,      // the closing checks' space test
};

inline constexpr std::string_view kStructuralList = "structural tests";
inline constexpr std::string_view kSchemeList = "scheme scan";

inline constexpr std::string_view kExportName = qvz_export_name(QVZ_EXPORT_ModstringHard);

// The client version's own verdict comes before anything the mod string says; then the pattern
// stages, whose every hit is "Bad MODSTRING"; the structural tests and the fake test; the scheme,
// unless exempt; and the closing checks, which run either way. The closing checks count as one
// list of ten, the space test seventh: an explanation gives each check its place in that list,
// while a pattern hit keeps pointing at its row of the table.
inline constexpr std::size_t kClosingRows = std::size(kModstringHardClosingChecks);
inline constexpr rules::Step kSteps[] = {
    rules::listStep(kModstringHardClientVersionTestList, kFlashgetHit),
    rules::listStep(kModstringHardStage1List, kStagesHit),
    rules::testStep(labels::BadModstring, "blank test", "only white space", kOnlyWhiteSpace),
    rules::listStep(kModstringHardStage3List, kStagesHit),
    rules::testStep(labels::BadModstring, kStructuralList, "edonkey client", kEdonkeyClient),
    rules::testStep(labels::BadModstring, kStructuralList, "opening bracket first", kBracketFirst),
    rules::testStep(labels::BadModstring, kStructuralList, "Nuvark with a bracket", kNuvarkBracket),
    rules::listStep(kModstringHardFakeTestList, kFakeHit),
    rules::testStep(labels::BadModstringScheme, "short rule", "at most four units", kShortForClient),
    rules::testStep(labels::BadModstringScheme, kSchemeList, "refused unit", kSchemeFault),
    rules::stretchStep(kModstringHardClosingChecksList, 0, kClosingChecksBeforeSpaceTest, kClosingHit),
    rules::testStep(labels::BadModstring, kModstringHardClosingChecksList.name, "first unit a space", kSpaceFirst,
                    kClosingChecksBeforeSpaceTest + 1),
    rules::stretchStep(kModstringHardClosingChecksList, kClosingChecksBeforeSpaceTest,
                       kClosingRows - kClosingChecksBeforeSpaceTest, kClosingHit, 1),
};

}  // namespace quorvex::names::modstring_hard_steps

#endif  // QUORVEX_NAMES_MODSTRING_HARD_STEPS_H
