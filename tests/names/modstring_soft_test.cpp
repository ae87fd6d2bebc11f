// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// The mild mod-string classifier: the list's shape, every row at its own place, and the cases
// where a row's text, mode or exact spelling decides.
#include "names/modstring_soft.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "names/modstring_soft_list.h"
#include "rules/labels.h"

#if __has_include("support/alloc_hook.h")
#include "support/alloc_hook.h"
#include "support/text_helpers.h"
#define QUORVEX_HAVE_ALLOC_HOOK 1
#endif

namespace {

using quorvex::testing::flipCase;
using quorvex::testing::narrow;

using namespace quorvex;
using names::explainModstringSoft;
using rules::Field;
using rules::Mode;

// The 1-based row that decided, 0 for no verdict; a verdict always carries the one label.
std::size_t rowOf(std::u16string_view modString, std::u16string_view clientVersion) {
  const Verdict v = explainModstringSoft(modString, clientVersion);
  if (!v) return 0;
  EXPECT_EQ(v.label, labels::BadModstring);
  EXPECT_EQ(v.reason.list, "mild list");
  return v.reason.position;
}

// The texts that put `pattern` where a plain row of `field` searches, with the other text empty.
std::pair<std::u16string, std::u16string> placed(Field field, std::u16string_view pattern) {
  if (field == Field::ModString) return {std::u16string(pattern), u""};
  return {u"", std::u16string(pattern)};
}

TEST(ModstringSoftList, RowsAndSearches) {
  ASSERT_EQ(std::size(names::kModstringSoftList), 32U);
  std::map<std::pair<Field, Mode>, std::size_t> searches;
  std::size_t combined = 0;
  for (const rules::Rule& rule : names::kModstringSoftList) {
    if (rule.combined()) ++combined;
    for (const rules::AnyOf* group : {&rule.first, &rule.second}) {
      for (const rules::Test& t : group->span()) ++searches[{t.field, t.mode}];
    }
  }
  EXPECT_EQ(combined, 1U);
  EXPECT_EQ(searches.size(), 3U);
  EXPECT_EQ((searches[{Field::ModString, Mode::ContainsNoCase}]), 21U);
  EXPECT_EQ((searches[{Field::ModString, Mode::Contains}]), 2U);
  EXPECT_EQ((searches[{Field::ClientVersion, Mode::Contains}]), 10U);

  // The last row: the client version first, then "Plus" in the mod string.
  const rules::Rule& last = names::kModstringSoftList[31];
  ASSERT_EQ(last.first.count, 1U);
  ASSERT_EQ(last.second.count, 1U);
  EXPECT_EQ(last.first.tests[0].field, Field::ClientVersion);
  EXPECT_EQ(last.first.tests[0].pattern, u"lphant v2.01");
  EXPECT_EQ(last.second.tests[0].field, Field::ModString);
  EXPECT_EQ(last.second.tests[0].pattern, u"Plus");

  // No pattern begins or ends with a space.
  for (const rules::Rule& rule : names::kModstringSoftList) {
    for (const rules::AnyOf* group : {&rule.first, &rule.second}) {
      for (const rules::Test& t : group->span()) {
        EXPECT_NE(t.pattern.front(), u' ') << narrow(t.pattern);
        EXPECT_NE(t.pattern.back(), u' ') << narrow(t.pattern);
      }
    }
  }
}

// Each plain row, alone in its text, is the row that decides: no earlier row covers it. In the
// other case it still decides where the row ignores case and gives nothing where it does not;
// in the other text it gives nothing.
TEST(ModstringSoft, EveryRowAtItsPlace) {
  for (std::size_t i = 0; i + 1 < std::size(names::kModstringSoftList); ++i) {
    const rules::Test& t = names::kModstringSoftList[i].first.tests[0];
    const std::size_t row = i + 1;
    {
      const auto [m, v] = placed(t.field, t.pattern);
      EXPECT_EQ(rowOf(m, v), row) << narrow(t.pattern);
    }
    {
      const auto [m, v] = placed(t.field, u"<" + flipCase(t.pattern) + u">");
      EXPECT_EQ(rowOf(m, v), t.mode == Mode::ContainsNoCase ? row : 0U) << narrow(t.pattern);
    }
    {
      const Field other = t.field == Field::ModString ? Field::ClientVersion : Field::ModString;
      const auto [m, v] = placed(other, t.pattern);
      EXPECT_EQ(rowOf(m, v), 0U) << narrow(t.pattern);
    }
  }
}

TEST(ModstringSoft, DecidingCases) {
  struct Case {
    std::u16string_view modString;
    std::u16string_view clientVersion;
    std::size_t row;  // 0: no verdict
  };
  const Case cases[] = {
      // "Ultimate" ignores case, "Bowlfish" does not.
      {u"my ultimate mod 2.1", u"zKavo v0.50a", 7},
      {u"bowlfish 1.3", u"zKavo v0.50a", 0},
      {u"Bowlfish 1.3", u"zKavo v0.50a", 18},
      {u"BOWLFISH", u"", 0},
      {u"COMMUNITY", u"", 3},
      {u"the community edition", u"", 3},
      {u"Rockesel", u"", 1},  // an empty client version is a text like any other
      // A version row decides whatever the mod string holds, the empty one included.
      {u"", u"zKavo v1.7", 20},
      {u"CleanMod 2.0", u"zKavo v1.", 20},
      {u"", u"zKavo v10.1", 0},  // the dot must follow the 1 directly
      {u"", u"zKavo v1", 0},
      {u"", u"zKavo v0.95", 0},
      {u"", u"zKavo v0.95g", 16},
      {u"", u"zKavo v0.47F", 0},
      {u"", u"Shareaza v3.0.1", 26},
      {u"", u"Shareaza v2.7", 0},
      {u"", u"Shareaza v33.1", 0},
      {u"", u"shareaza v6.0", 0},
      // "Plus" counts only with that client version, and only in exactly that case.
      {u"Plus", u"lphant v2.01", 32},
      {u"X-Plus-1", u"Lphant lphant v2.01 beta", 32},
      {u"plus", u"lphant v2.01", 0},
      {u"PLUS", u"lphant v2.01", 0},
      {u"Plus", u"lphant v2.0", 0},
      {u"Plus", u"Lphant v2.01", 0},
      {u"Plus", u"", 0},
      // Domain endings in any case, also where they only begin a longer word after the dot.
      {u"mymod.net", u"", 29},
      {u"MyMod.Network", u"", 29},
      {u"www.x.nEt", u"", 29},
      {u"mod.informatik", u"", 31},
      {u"mod.inf", u"", 0},
      {u"modNET", u"", 0},
      // Spaces inside the patterns are single and exact.
      {u"smart- muli 4", u"", 13},
      {u"smart-muli 4", u"", 0},
      {u"smart-  muli 4", u"", 0},
      {u"tcmatic 3.1", u"", 14},
      {u"TCMatic3", u"", 0},
      {u"TCMatic  3", u"", 0},
      {u"Enter MoD Name", u"", 8},
      {u"enter mod  name", u"", 0},
      // Searches end at the first NUL.
      {std::u16string_view(u"ok\0Rockesel", 11), u"", 0},
      {u"",
       std::u16string_view(u"zKavo v\0"
                           u"1.",
                           10),
       0},
      {u"CleanMod 1.0", u"zKavo v0.50a", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rowOf(c.modString, c.clientVersion), c.row) << narrow(c.modString) << " | " << narrow(c.clientVersion);
  }
}

TEST(ModstringSoft, LabelIsTheSharedStaticText) {
  const Verdict v = explainModstringSoft(u"HardMule", u"");
  EXPECT_EQ(v.label, labels::BadModstring);
  EXPECT_EQ(std::u16string_view(v.label), u"Bad MODSTRING");
}

TEST(ModstringSoft, MakesNoAllocation) {
#ifdef QUORVEX_HAVE_ALLOC_HOOK
  const std::pair<std::u16string_view, std::u16string_view> inputs[] = {
      {u"", u""},         {u"CleanMod 1.0", u"zKavo v0.50a"}, {u"Plus", u"lphant v2.01"},
      {u".info", u""},    {u"bowlfish", u"zKavo v10."},       {u"plus", u"lphant v2.01"},
      {u"Rockesel", u""},
  };
  for (const auto& [m, v] : inputs) {
    quorvex::testing::AllocationPlan count;
    (void)explainModstringSoft(m, v);
    EXPECT_EQ(count.allocations(), 0U) << narrow(m);
  }
#else
  GTEST_SKIP() << "allocation counting is not part of this test build";
#endif
}

}  // namespace
