// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT

#include "names/username.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "names/username_lists.h"
#include "rules/host_names.h"
#include "rules/labels.h"
#include "support/text_helpers.h"

namespace {

using quorvex::testing::flipCase;
using quorvex::testing::narrow;

using namespace quorvex;
using rules::Mode;

// Stands for a null label in comparisons, so a missing verdict can be compared and printed like
// any label text.
constexpr std::u16string_view kNull = u"(null)";

// The null test must come before the conversion: building a string view from a null pointer is
// undefined, because it would read through the pointer to find the length.
std::u16string_view textOf(const char16_t* label) { return label == nullptr ? kNull : label; }
// Compares labels by their text; that the pointer itself is the shared one is checked separately
// in SharedLabelPointer.
std::u16string_view labelOf(const Verdict& v) { return textOf(v.label); }

const char16_t* const kBad = labels::BadUsername;
const char16_t* const kNone = nullptr;

// The name owns its units because many rows are put together at run time, from unit lists such as
// {u'a', 0x01, u'b', 0x02} or by appending a host value, and a view would have nothing lasting to
// point at.
struct Case {
  std::u16string name;
  const char16_t* label;
};

// --- Tables -------------------------------------------------------------------------------------

struct Census {
  // Each rule raises exactly one of these four, so they add up to the length of the list.
  std::size_t contains = 0, containsNoCase = 0, equalsNoCaseShell = 0, other = 0;
  // `hosts` counts host entries in whatever mode, the two before it only those of their own mode.
  // When both add up to `hosts`, no host uses a third mode.
  std::size_t hostContains = 0, hostContainsNoCase = 0, hosts = 0;
  // Stretches of neighbouring rules with the same mode; a change of mode starts a new one.
  std::size_t runs = 0;
};

// Counts a list's tests by mode and finds its host-name entries: they must be the given host
// values, all of them, in order.
template <std::size_t H>
Census census(std::span<const rules::Rule> list, const std::array<std::u16string_view, H>& hosts) {
  Census c;
  Mode previous{};
  for (std::size_t i = 0; i < list.size(); ++i) {
    const rules::Rule& rule = list[i];
    EXPECT_FALSE(rule.combined()) << i;
    // Only the first test of the first group is counted, which is why a combined rule is reported
    // just above.
    const rules::Test& test = rule.first.tests[0];
    EXPECT_EQ(test.field, rules::Field::UserName) << i;
    EXPECT_FALSE(test.pattern.empty()) << i;
    // The first rule opens a run whatever its mode is, so the starting value of `previous` has no
    // influence.
    if (i == 0 || test.mode != previous) ++c.runs;
    previous = test.mode;
    // `c.hosts` is both the count so far and the index of the next host expected. The bound is
    // tested first, so that once all H hosts are found nothing is read past the array.
    const bool isHost = c.hosts < H && test.pattern == hosts[c.hosts];
    switch (test.mode) {
      case Mode::Contains:
        ++c.contains;
        c.hostContains += isHost;
        break;
      case Mode::ContainsNoCase:
        ++c.containsNoCase;
        c.hostContainsNoCase += isHost;
        break;
      case Mode::EqualsNoCaseShell:
        ++c.equalsNoCaseShell;
        break;
      default:
        ++c.other;
    }
    if (isHost) {
      EXPECT_NE(test.pattern.find(u'.'), std::u16string_view::npos) << i;
      ++c.hosts;
    } else {
      // A pattern that is not the next expected host must not be a host at all. This reports
      // swapped and repeated hosts, and also those after a missing one, since the index then stops
      // moving. A missing last host leaves no trace here and shows only in the callers' check of
      // `hosts`.
      for (const auto& host : hosts) EXPECT_NE(test.pattern, host) << i << " host out of order";
    }
  }
  return c;
}

TEST(UsernameLists, SoftListCounts) {
  const Census c = census(names::kUsernameSoftList, hosts::kUsernameSoftHosts);
  EXPECT_EQ(std::size(names::kUsernameSoftList), 9U);
  // One case-blind row and eight exact ones make up all nine, so no row can use another mode.
  EXPECT_EQ(c.containsNoCase, 1U);
  EXPECT_EQ(c.contains, 8U);
  EXPECT_EQ(c.hosts, 2U);
  EXPECT_EQ(c.hostContains, 2U);
  // The two hosts are rows 3 and 4 when counted from 1, as verdicts count them.
  EXPECT_EQ(names::kUsernameSoftList[2].first.tests[0].pattern, hosts::kUsernameSoftHosts[0]);
  EXPECT_EQ(names::kUsernameSoftList[3].first.tests[0].pattern, hosts::kUsernameSoftHosts[1]);
}

TEST(UsernameLists, MainListCounts) {
  const Census c = census(names::kUsernameHardMainList, hosts::kUsernameHardHosts);
  EXPECT_EQ(std::size(names::kUsernameHardMainList), 187U);
  // The modes add up to the whole list, 163 + 23 + 1 = 187, and the hosts to 104 + 6 = 110. Adding
  // or removing a row means changing its mode's count, the size and, for a host, both host counts.
  EXPECT_EQ(c.containsNoCase, 163U);
  EXPECT_EQ(c.contains, 23U);
  EXPECT_EQ(c.equalsNoCaseShell, 1U);
  EXPECT_EQ(c.other, 0U);
  EXPECT_EQ(c.hosts, 110U);
  EXPECT_EQ(c.hostContainsNoCase, 104U);
  EXPECT_EQ(c.hostContains, 6U);
  EXPECT_EQ(c.runs, 24U);  // neighbouring runs never share a mode
}

TEST(UsernameLists, ClosingListCounts) {
  const Census c = census(names::kUsernameHardClosingList, hosts::kUsernameClosingHosts);
  EXPECT_EQ(std::size(names::kUsernameHardClosingList), 5U);
  EXPECT_EQ(c.containsNoCase, 5U);
  EXPECT_EQ(c.hostContainsNoCase, 2U);
  // The host rows open this list, in the order of the host array.
  EXPECT_EQ(names::kUsernameHardClosingList[0].first.tests[0].pattern, hosts::kUsernameClosingHosts[0]);
  EXPECT_EQ(names::kUsernameHardClosingList[1].first.tests[0].pattern, hosts::kUsernameClosingHosts[1]);
}

// A name made of a rule's own pattern is answered by that rule, so no row is hidden behind an
// earlier one, not even behind a host name, except the four rows known to be covered. This also
// guards replaced host names: one that contains another would show up here.
TEST(UsernameLists, EveryRowAnswersItsOwnPattern) {
  // Covered rows must still give the same label from the same list, only at an earlier position. A
  // new row that an earlier one hides has to be added here or moved.
  const std::u16string_view covered[] = {u"Li()Network", u"L!0Network", u"Li@Network", u"wikingergilde"};
  const auto check = [&](std::span<const rules::Rule> list, std::string_view listName, auto judge) {
    for (std::size_t i = 0; i < list.size(); ++i) {
      const std::u16string_view pattern = list[i].first.tests[0].pattern;
      // The judge runs the whole classifier, not the single rule. A closing-list pattern therefore
      // passes only if the main list and the doubled-tag test both let it through.
      const Verdict v = judge(pattern);
      // A failure here leaves only this lambda: the rest of the list is skipped, but the checks of
      // the other lists still run.
      ASSERT_EQ(labelOf(v), kBad) << listName << " " << i + 1;
      EXPECT_EQ(v.reason.list, listName) << i + 1;
      const bool isCovered = std::find(std::begin(covered), std::end(covered), pattern) != std::end(covered);
      if (isCovered) {
        EXPECT_LT(v.reason.position, i + 1) << narrow(pattern);
      } else {
        EXPECT_EQ(v.reason.position, i + 1) << narrow(pattern);
      }
    }
  };
  check(names::kUsernameSoftList, "mild list", names::explainUsernameSoft);
  check(names::kUsernameHardMainList, "main list", names::explainUsernameHard);
  check(names::kUsernameHardClosingList, "closing list", names::explainUsernameHard);
}

// --- Modes of host-name patterns ----------------------------------------------------------------

std::size_t indexOf(std::span<const rules::Rule> list, std::u16string_view pattern) {
  // Compares the pattern exactly, whatever the rule's mode. The list's size as result means not
  // found and is no valid index; the two hosts looked up below are in the main list, as
  // MainListCounts verifies.
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (list[i].first.tests[0].pattern == pattern) return i;
  }
  return list.size();
}

TEST(UsernameHard, HostNameModesHoldUnderCaseFlip) {
  const auto& list = names::kUsernameHardMainList;
  const std::u16string_view exact = hosts::kUsernameHardHosts[0];   // run 1, Contains
  const std::u16string_view noCase = hosts::kUsernameHardHosts[3];  // run 4, ContainsNoCase
  const std::size_t exactAt = indexOf(list, exact);
  const std::size_t noCaseAt = indexOf(list, noCase);
  ASSERT_EQ(list[exactAt].first.tests[0].mode, Mode::Contains);
  ASSERT_EQ(list[noCaseAt].first.tests[0].mode, Mode::ContainsNoCase);

  for (const std::u16string_view host : {exact, noCase}) {
    const std::u16string flipped = flipCase(host);
    // A host without letters would flip to itself, and the flipped half of the test would then
    // prove nothing.
    ASSERT_NE(flipped, std::u16string(host));
    const std::u16string plainName = u"see " + std::u16string(host) + u" now";
    const std::u16string flippedName = u"see " + flipped + u" now";
    rules::Subject plain, flip;
    plain[rules::Field::UserName] = plainName;
    flip[rules::Field::UserName] = flippedName;
    const std::size_t at = host == exact ? exactAt : noCaseAt;

    // The single rule is evaluated first, so its mode is tested without help from other rows. It
    // takes the index from 0, while verdicts report it from 1, hence `at + 1` below.
    EXPECT_TRUE(rules::evaluate(list[at], at, plain)) << narrow(host);
    EXPECT_EQ(rules::evaluate(list[at], at, flip).has_value(), host == noCase) << narrow(flipped);
    // The full classifier must name this very row, which also shows that no earlier row matches
    // the host or the words around it.
    EXPECT_EQ(names::explainUsernameHard(plainName).reason.position, at + 1);
  }
  // Through the full classifier only the case-blind host is tried flipped; the flipped exact host
  // is tested against its own rule alone.
  const Verdict v = names::explainUsernameHard(u"see " + flipCase(noCase) + u" now");
  EXPECT_EQ(labelOf(v), kBad);
  EXPECT_EQ(v.reason.position, noCaseAt + 1);
}

TEST(UsernameSoft, HostNamesAreCaseSensitive) {
  for (const std::u16string_view host : hosts::kUsernameSoftHosts) {
    EXPECT_EQ(labelOf(names::explainUsernameSoft(u"at " + std::u16string(host))), kBad) << narrow(host);
    // No verdict at all is expected, so the later shape tests must stay silent too. The "at " in
    // front sees to that: the name does not start with v, and its unit at position 1 is a plain t.
    EXPECT_EQ(labelOf(names::explainUsernameSoft(u"at " + flipCase(host))), kNull) << narrow(host);
  }
}

// --- Soft classifier ----------------------------------------------------------------------------

TEST(UsernameSoft, Cases) {
  // Given by the control-unit test, which looks at positions 1 and 3 counted from 0. In {a, 0x01,
  // b, c, 0x01} the second control unit sits at position 4, so the name gets no label.
  const char16_t* const community = labels::CommunityUsername;
  // Given by the first-character test, which needs both the leading v and ":com " somewhere in the
  // name.
  const char16_t* const nUvark = labels::NUvark;
  const Case cases[] = {
      {u"", kNone},
      {u"ordinary name", kNone},
      // Mild list: one case-blind row, the rest case-sensitive.
      {u">>Power-Mod", kBad},
      {u"x >>pOWER-mOD y", kBad},
      {u">> Power-Mod", kNone},
      {u"DONKEY2007", kBad},
      {u"donkey2007", kNone},
      {u"[KOREA] kim", kBad},
      {u"[korea] kim", kNone},
      {u"superzkavo", kBad},
      {u"PRUNA 2008", kBad},
      {u"PRUNA2008", kNone},
      {u"MOYAM", kBad},
      {u"Moyam", kNone},
      {u"eDonkey2009", kBad},
      {u"EDONKEY2009", kNone},
      // Control units: at positions 1 and 3, each at most U+001F.
      {{u'a', 0x01, u'b', 0x02}, community},
      {{u'a', 0x1F, u'b', 0x1F}, community},
      {{u'a', 0x01, u'b', 0x01, u'm', u'o', u'r', u'e'}, community},
      {{0x01, 0x01, 0x01, 0x01}, community},
      {{0x01, u'a', 0x02, u'b'}, kNone},
      {{u'a', 0x20, u'b', 0x01}, kNone},
      {{u'a', 0x01, u'b', 0x20}, kNone},
      {{u'a', 0x7F, u'b', 0x01}, kNone},
      {{u'a', 0x01, u'b', 0x9F}, kNone},
      {{u'a', 0x01, u'b', u'c', 0x01}, kNone},
      {{u'a', 0x01, u'b'}, kNone},
      // The mild list runs first.
      {{u'a', 0x01, u'b', 0x02, u'M', u'O', u'Y', u'A', u'M'}, kBad},
      // Lowercase v first and ":com " with its trailing space, case as written.
      {u"v:com ", nUvark},
      {u"vX:com tail", nUvark},
      {u"Vx:com tail", kNone},
      {u"xv:com tail", kNone},
      {u"vname:com", kNone},
      {u"vname:COM tail", kNone},
      {u"vname: com tail", kNone},
      // The control-character test runs before it.
      {{u'v', 0x01, u'x', 0x01, u':', u'c', u'o', u'm', u' '}, community},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(labelOf(names::explainUsernameSoft(c.name)), textOf(c.label)) << narrow(c.name);
  }
}

TEST(UsernameSoft, Reasons) {
  Verdict v = names::explainUsernameSoft(u"PRUNA 2008");
  EXPECT_EQ(v.reason.list, "mild list");
  // Rows count from 1, while the hit's position is an offset from 0: row 7 matched at the very
  // start of the name.
  EXPECT_EQ(v.reason.position, 7U);
  ASSERT_TRUE(v.reason.hit);
  EXPECT_EQ(v.reason.hit->groups[0]->position, 0U);

  v = names::explainUsernameSoft(std::u16string{u'a', 0x01, u'b', 0x02});
  EXPECT_EQ(v.reason.list, "control-character test");
  // Tests outside the lists report position 0, which no row can have, and describe themselves in
  // `test` instead of giving a hit.
  EXPECT_EQ(v.reason.position, 0U);
  EXPECT_FALSE(v.reason.test.empty());

  v = names::explainUsernameSoft(u"v:com ");
  EXPECT_EQ(v.reason.list, "first-character test");
  EXPECT_FALSE(v.reason.hit);
}

// The name ends at its first NUL: nothing behind it is looked at, and the NUL is not a control
// unit of the name.
TEST(UsernameSoft, TextEndsAtNul) {
  // The length is given because a literal alone would end at the NUL: 2 + 1 + 5 = 8 units. MOYAM
  // by itself is a bad name, so a null label proves it was not read.
  EXPECT_EQ(names::explainUsernameSoft(std::u16string_view(u"ab\0MOYAM", 8)).label, nullptr);
  // Position 3 holds the NUL. Its value is below 0x1F, so it would pass as the second control unit
  // if the name did not end before it.
  EXPECT_EQ(names::explainUsernameSoft(std::u16string{u'a', 0x01, u'b', 0x00, u'c'}).label, nullptr);
  EXPECT_EQ(names::explainUsernameHard(std::u16string_view(u"ab\0qobfxb", 9)).label, nullptr);
}

// --- Hard classifier ----------------------------------------------------------------------------

TEST(UsernameHard, Cases) {
  // Only the doubled tag gives this label; a name that contains the word itself is answered by the
  // main list with the bad-username label. The tag must be complete twice: "[ePlus[ePlus]]" holds
  // it once, since the first opening is never closed directly.
  const char16_t* const ketamine = labels::NewKetamine;
  const Case cases[] = {
      {u"", kNone},
      {u"ordinary name", kNone},
      // Modes of named patterns.
      {u"x KETAMINE y", kBad},
      {u"UnKnOwN pOiSoN", kBad},
      {u"unknown poison", kNone},
      {u"FincanMod", kBad},
      {u"fincanmod", kNone},
      {u"qqdownload", kNone},
      {u"zKavo Accelerator", kBad},
      {u"ZKAVO ACCELERATOR", kNone},
      // Whole-name comparison.
      {u"Muse", kBad},
      {u"MUSE", kBad},
      {u"mUsE", kBad},
      {u" Muse", kNone},
      {u"Muse ", kNone},
      {u"Muses", kNone},
      {u"aMuse", kNone},
      // Spaces that belong to the pattern.
      {u"ZZ-R fan", kBad},
      {u"fan ZZ-R", kNone},
      {u"zz-r fan", kNone},
      {u"TURBOMULE user", kBad},
      {u"my turbomule", kNone},
      {u"[ CHN]bob", kBad},
      {u"[CHN]bob", kNone},
      {u"[ chn]bob", kNone},
      {u"@ RAPTOR", kBad},
      {u"@Raptor", kNone},
      {u"OFF +", kBad},
      {u"off+", kBad},
      {u"OFF  +", kNone},
      {u"Div zKavo 2007", kBad},
      {u"Div zKavo  2007", kNone},
      // Doubled tag: two occurrences, adjacent or apart, case as written.
      {u"[ePlus][ePlus]", ketamine},
      {u"[ePlus]x[ePlus]", ketamine},
      {u"a[ePlus]b[ePlus]c[ePlus]", ketamine},
      {u"[ePlus]", kNone},
      {u"long name with [ePlus] once", kNone},
      {u"[ePlus][ePlus", kNone},
      {u"[ePlus] [eplus]", kNone},
      {u"[EPLUS][EPLUS]", kNone},
      {u"[ePlus[ePlus]]", kNone},
      // Order: main list, doubled-tag test, closing list.
      {u"xtmhtl [ePlus][ePlus]", kBad},
      {u"kEtAmInE [ePlus][ePlus]", kBad},
      {u"[ePlus][ePlus] qobfxb", ketamine},
      {u"[ePlus] qobfxb", kBad},
      {u"QOBFXB", kBad},
      {u"mtvp2p", kBad},
      {u"[chn][verycd]qq", kBad},
      {u"[ePlus][ePlus][CHN][VeryCD]QQ", ketamine},
      {u"[ePlus][ePlus]" + std::u16string(hosts::kUsernameClosingHosts[0]), ketamine},
      {u"[ePlus][ePlus]" + std::u16string(hosts::kUsernameHardHosts[109]), kBad},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(labelOf(names::explainUsernameHard(c.name)), textOf(c.label)) << narrow(c.name);
  }
}

TEST(UsernameHard, Reasons) {
  Verdict v = names::explainUsernameHard(u"muse");
  EXPECT_EQ(v.reason.list, "main list");
  EXPECT_EQ(v.reason.position, 18U);

  v = names::explainUsernameHard(u"x [LSD.19 y");
  // The last of the 187 rows decides, so none of the 186 before it matches. The hit starts at
  // offset 2, behind "x ".
  EXPECT_EQ(v.reason.position, 187U);
  ASSERT_TRUE(v.reason.hit);
  EXPECT_EQ(v.reason.hit->groups[0]->position, 2U);

  v = names::explainUsernameHard(u"[ePlus][ePlus]");
  EXPECT_EQ(v.reason.list, "doubled-tag test");
  EXPECT_FALSE(v.reason.test.empty());

  v = names::explainUsernameHard(u"MTVP2P");
  EXPECT_EQ(v.reason.list, "closing list");
  // Positions start again at 1 in each list, so a verdict is identified by list and position
  // together.
  EXPECT_EQ(v.reason.position, 4U);
}

// Both classifiers give the one shared label text, so a host can compare pointers.
TEST(Username, SharedLabelPointer) {
  // These compare addresses, not text. Each name is known to one classifier only, so neither
  // classifier can stand in for the other.
  EXPECT_EQ(names::explainUsernameSoft(u"MOYAM").label, labels::BadUsername);
  EXPECT_EQ(names::explainUsernameHard(u"MOYAM").label, nullptr);
  EXPECT_EQ(names::explainUsernameHard(u"Flashget").label, labels::BadUsername);
  EXPECT_EQ(names::explainUsernameSoft(u"Flashget").label, nullptr);
}

}  // namespace
