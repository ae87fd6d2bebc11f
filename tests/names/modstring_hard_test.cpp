// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// The strict mod-string classifier, end to end: which step decides, and with which label.
#include "names/modstring_hard.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "names/modstring_hard_lists.h"
#include "rules/host_names.h"
#include "rules/labels.h"

#if __has_include("support/alloc_hook.h")
#include "support/alloc_hook.h"
#define QUORVEX_HAVE_ALLOC_HOOK 1
#endif

namespace {

using namespace quorvex;
using names::explainModstringHard;

std::u16string text(const char16_t* label) { return label == nullptr ? u"(null)" : label; }

// For failure messages: the code units as UTF-8 (every test text is in the BMP).
std::string utf8(std::u16string_view s) {
  std::string out;
  for (const char16_t c : s) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Tests per run, where a run is a stretch of plain tests with one mode and one text, and every
// combined test is a run of its own.
std::vector<std::size_t> testsPerRun(std::span<const rules::Rule> table) {
  std::vector<std::size_t> runs;
  const rules::Rule* previous = nullptr;
  for (const rules::Rule& rule : table) {
    const bool continues = previous != nullptr && !previous->combined() && !rule.combined() &&
                           previous->first.tests[0].mode == rule.first.tests[0].mode &&
                           previous->first.tests[0].field == rule.first.tests[0].field;
    if (continues) {
      runs.back() += rule.testCount();
    } else {
      runs.push_back(rule.testCount());
    }
    previous = &rule;
  }
  return runs;
}

std::size_t testCount(std::span<const rules::Rule> table) {
  std::size_t n = 0;
  for (const rules::Rule& rule : table) n += rule.testCount();
  return n;
}

TEST(ModstringHardLists, StagesHaveTheirTestsAndRuns) {
  EXPECT_EQ(std::size(names::kModstringHardStage1), 119U);
  EXPECT_EQ(testCount(names::kModstringHardStage1), 126U);
  EXPECT_EQ(testsPerRun(names::kModstringHardStage1),
            (std::vector<std::size_t>{1, 6, 2, 3, 1, 5, 1, 19, 4, 27, 2, 29, 15, 4, 7}));

  EXPECT_EQ(std::size(names::kModstringHardStage3), 131U);
  EXPECT_EQ(testCount(names::kModstringHardStage3), 132U);
  EXPECT_EQ(testsPerRun(names::kModstringHardStage3),
            (std::vector<std::size_t>{1, 4, 3, 16, 7, 1, 3, 7, 21, 2, 6, 2,  6, 7,
                                      2, 1, 1, 1,  2, 1, 1, 1, 1,  1, 9, 16, 2, 7}));

  EXPECT_EQ(std::size(names::kModstringHardClosingChecks) + 1, 10U);  // and the space test
}

// The host-name tests take the placeholders in list order, with the list's modes.
TEST(ModstringHardLists, HostNamesAtTheirPlaces) {
  struct Place {
    std::span<const rules::Rule> table;
    std::size_t row;  // 0-based
    rules::Mode mode;
    std::u16string_view host;
  };
  using rules::Mode;
  const Place places[] = {
      {names::kModstringHardStage1, 43, Mode::ContainsNoCase, hosts::kModstringStage1Hosts[0]},
      {names::kModstringHardStage1, 44, Mode::ContainsNoCase, hosts::kModstringStage1Hosts[1]},
      {names::kModstringHardStage3, 1, Mode::ContainsNoCase, hosts::kModstringStage3Hosts[0]},
      {names::kModstringHardStage3, 31, Mode::ContainsNoCase, hosts::kModstringStage3Hosts[1]},
      {names::kModstringHardStage3, 32, Mode::Contains, hosts::kModstringStage3Hosts[2]},
      {names::kModstringHardStage3, 34, Mode::Contains, hosts::kModstringStage3Hosts[3]},
      {names::kModstringHardStage3, 35, Mode::ContainsNoCase, hosts::kModstringStage3Hosts[4]},
      {names::kModstringHardStage3, 94, Mode::Contains, hosts::kModstringStage3Hosts[5]},
  };
  std::set<std::u16string_view> distinct;
  for (const Place& p : places) {
    const rules::Test& test = p.table[p.row].first.tests[0];
    EXPECT_EQ(test.pattern, p.host) << p.row;
    EXPECT_EQ(test.mode, p.mode) << p.row;
    EXPECT_EQ(test.field, rules::Field::ModString) << p.row;
    EXPECT_NE(p.host.find(u'.'), std::u16string_view::npos) << p.row;
    distinct.insert(p.host);
  }
  EXPECT_EQ(distinct.size(), std::size(places));

  // Each placeholder hits at its place, whatever the case where the list ignores it.
  EXPECT_EQ(explainModstringHard(u"get it at MOD-HOST-001.EXAMPLE.COM", u"").reason.position, 44U);
  EXPECT_EQ(explainModstringHard(u"mod-host-b-004.example", u"").reason.position, 35U);
  EXPECT_EQ(explainModstringHard(u"Mod-Host-B-004.Example", u"").label, nullptr);
}

constexpr std::string_view kNone;

struct Case {
  std::u16string_view m;
  std::u16string_view v;
  const char16_t* label;
  std::string_view list;       // the list or step that decides ("" with no verdict)
  std::size_t position = 0;    // 1-based row of a pattern list; 0: not checked
  std::string_view test = {};  // the structural test; "": not checked
};

const char16_t* const Bad = labels::BadModstring;
const char16_t* const Scheme = labels::BadModstringScheme;
constexpr std::u16string_view kNew = u"zKavo v0.48a";
constexpr std::u16string_view kOld = u"zKavo v0.47c";

void expectCases(std::span<const Case> cases) {
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const Verdict verdict = explainModstringHard(c.m, c.v);
    const std::string where = "case " + std::to_string(i) + ": M '" + utf8(c.m) + "', V '" + utf8(c.v) + "'";
    EXPECT_EQ(text(verdict.label), text(c.label)) << where;
    EXPECT_EQ(verdict.reason.list, c.list) << where;
    if (c.position != 0) {
      EXPECT_EQ(verdict.reason.position, c.position) << where;
    }
    if (!c.test.empty()) {
      EXPECT_EQ(verdict.reason.test, c.test) << where;
    }
  }
}

TEST(ModstringHard, PatternStages) {
  const Case cases[] = {
      // The client version decides before the mod string is looked at.
      {u"RIAA", u"zKavo Compat v0.26.2", labels::Flashget, "client-version test", 1},
      {u"", u"my zKavo Compat v0.26.21", labels::Flashget, "client-version test", 1},
      {u"nuvark [x", u"zKavo Compat v0.26.2", labels::Flashget, "client-version test", 1},
      {u"RIAA", u"zKavo Compat v0.26.3", Bad, "first list", 4},

      // Case-sensitive and case-ignoring tests of the first list.
      {u"TM0910", kNew, Bad, "first list", 1},
      {u"tm0910", kNew, nullptr, kNone},
      {u"TMO910", kNew, nullptr, kNone},  // letter O
      {u"riaa", kNew, Bad, "first list", 4},
      {u"pwnd mule", kNew, nullptr, kNone},
      {u"pwNd muLe 2", kNew, Bad, "first list", 12},

      // Morph with Max, a plus or the multiplication sign.
      {u"MorphXT", kNew, nullptr, kNone},
      {u"Morph Max", kNew, Bad, "first list", 38},
      {u"morph+", kNew, Bad, "first list", 38},
      {u"Morph×", kNew, Bad, "first list", 38},
      {u"MORPHx", kNew, nullptr, kNone},  // a Latin x is not ×
      {u"Max Morph", kNew, Bad, "first list", 38},
      {u"MØRPH 1", kNew, Bad, "first list", 40},
      {u"Morph 1", kNew, nullptr, kNone},

      // Combined tests on the client version.
      {u"EastShare", kNew, nullptr, kNone},
      {u"EastShare", u"zKavo v0.29", Bad, "first list", 8},
      {u"eastSHARE", u"ZKAVO V0.29", Bad, "first list", 8},
      {u"MorphXT v9.6", kNew, Bad, "first list", 112},
      {u"MorphXT v9.6", kOld, nullptr, kNone},
      {u"Nuvark 7.1", kNew, Bad, "first list", 112},
      {u"ZZUL Plus 1", kNew, Bad, "first list", 112},
      {u"ZZUL Plus 1", u"zKavo v0.48A", nullptr, kNone},
      {u"sivka v12e8", u"zKavo v0.42E", Bad, "second list", 124},
      {u"SIVKA V12E8 x", u"zKavo v0.42e", Bad, "second list", 124},
      {u"sivka v12e8", u"zKavo v0.42", nullptr, kNone},  // exempt from the scheme as well

      // Exact texts: trailing spaces, zero and O, Latin-1 letters and signs.
      {u"Ef-mod 2.0", kNew, nullptr, kNone},
      {u"ef-MOD 2.0 b", kNew, Bad, "first list", 21},
      {u"0FF 1", kNew, Bad, "first list", 73},
      {u"OFF 1", kNew, nullptr, kNone},
      {u"XDP", u"", nullptr, kNone},
      {u"OOde", kNew, Bad, "first list", 46},
      {u"00DE", kNew, Bad, "first list", 47},
      {u"€XorZ!§t", kNew, Bad, "first list", 65},
      {u"EXORZ!§T", kNew, Scheme, "scheme scan"},
      {u"zKavo Mod", u"zKavo Compat v0.40", Bad, "first list", 66},
      {u"zKavo Mod", u"zKavo compat v0.40", nullptr, kNone},
      {u"UlTiMaTiC", kNew, nullptr, kNone},
      {u"ultimatic 2", kNew, Bad, "second list", 4},
      {u"Thor 1", kNew, Bad, "second list", 25},
      {u"Thor", u"", nullptr, kNone},
      {u"ZZ-RS 1", kNew, Bad, "second list", 29},
      {u"PR0 1", kNew, Bad, "second list", 68},
      {u"PRO 1", kNew, nullptr, kNone},
      {u"T L N B O O S T", kNew, Bad, "second list", 23},
      {u"T-L-N BO0ST", kNew, Bad, "second list", 22},
      {u"T-L-N B0OST", kNew, Scheme, "scheme scan"},  // passes the lists
      {u"chímêrâ", kNew, Bad, "second list", 84},
      {u"CHIMERA", kNew, nullptr, kNone},  // no accent folding
      {u"çHÏMERà", kNew, Bad, "second list", 85},

      // Case-sensitive tests of the second list.
      {u"AMULE", kNew, nullptr, kNone},
      {u"neo-r", kNew, nullptr, kNone},
      {u"amule", kNew, Bad, "second list", 6},
      {u"Amule", kNew, Bad, "second list", 7},
      {u"Neo-R", kNew, Bad, "second list", 8},

      // The whole client version, only A to Z folded.
      {u"", u"ZKAVO", Bad, "second list", 96},
      {u"", u"zKavo ", nullptr, kNone},
      {u"", kNew, nullptr, kNone},
      {u"", u"zKavo Compat v2.1", Bad, "second list", 98},

      // Blank test against the ten-space pattern.
      {u"   ", kNew, Bad, "blank test", 0, "only white space"},
      {u"\t", kNew, Bad, "blank test", 0, "only white space"},
      {u"\u00A0\r\n", kNew, Bad, "blank test", 0, "only white space"},
      {u"          ", kNew, Bad, "first list", 10},
      {u"a          b", kNew, Bad, "first list", 10},
      {u"         a", kNew, Bad, "closing checks", 7, "first unit a space"},

      // Structural tests.
      {u"x", u"edonkey", Bad, "structural tests", 0, "edonkey client"},
      {u"Mod 1", u"my eDonkey 60", Bad, "structural tests", 0, "edonkey client"},
      {u"", u"edonkey", nullptr, kNone},
      {u"[abc", kNew, Bad, "structural tests", 0, "opening bracket first"},
      {u"abc[", u"", Scheme, "scheme scan", 0, "refused unit"},
      {u"Nuvark [x]", kNew, Bad, "structural tests", 0, "Nuvark with a bracket"},
      {u"]NUVARK", kNew, Bad, "structural tests", 0, "Nuvark with a bracket"},
      {u"nuvark]", kNew, Bad, "structural tests", 0, "Nuvark with a bracket"},
      {u"Nuvark 7.1", kOld, nullptr, kNone},
  };
  expectCases(cases);
}

TEST(ModstringHard, FakeTestExemptionsAndShortRule) {
  const Case cases[] = {
      {u"nuvark 7.1", kOld, labels::FakeNuvark, "fake test", 1},
      {u"my nuvark", kOld, labels::FakeNuvark, "fake test", 1},
      {u"MyNuvark", kOld, nullptr, kNone},

      // "CHN " exempts from 9 code units on, and only at the start.
      {u"CHN 123!", u"", Scheme, "scheme scan", 0, "refused unit"},
      {u"CHN 1234!", u"", nullptr, kNone},
      {u"xCHN 1234!", u"", Scheme, "scheme scan"},
      {u"chn 1234!", u"", Scheme, "scheme scan"},
      {u"CHN ", kNew, Scheme, "short rule", 0, "at most four units"},
      {u"CHN ", u"", Scheme, "scheme scan", 0, "ends with a separator"},
      {u"CHN 1234 ", kNew, nullptr, kNone},
      {u"Apollo!!", u"", nullptr, kNone},
      {u"apollo!!", u"", Scheme, "scheme scan"},
      {u"XApollo!!", u"", Scheme, "scheme scan"},
      {u"sivka_x", u"", nullptr, kNone},
      {u"Xsivka_x", u"", Scheme, "scheme scan"},
      {u"sivka", kNew, nullptr, kNone},  // exempt from the short rule too

      // The closing checks still run for exempt mod strings.
      {u"Apollo OS!", u"", Bad, "closing checks", 6},
      {u"sivka WebeSo", u"", Bad, "closing checks", 3},

      // Short rule: a client version with "zKavo v" and at most four code units.
      {u"a", kNew, Scheme, "short rule"},
      {u"AB", kNew, Scheme, "short rule"},
      {u"Mod", kNew, Scheme, "short rule"},
      {u"ABCD", kNew, Scheme, "short rule"},
      {u"ABCDE", kNew, nullptr, kNone},
      {u"a", u"zKavo Compat v0.1", nullptr, kNone},
      {u"a", u"Zkavo v1", nullptr, kNone},
      {u"a", u"my zKavo v", Scheme, "short rule"},
      {u"a!", u"", Scheme, "scheme scan"},
  };
  expectCases(cases);
}

TEST(ModstringHard, ClosingChecksAfterTheScan) {
  const Case cases[] = {
      {u"X-Ray 2.1", kNew, Bad, "closing checks", 4},
      {u"X-Ray 2.", kNew, Scheme, "scheme scan", 0, "ends with a separator"},
      {u"zKavo-GIFC", kNew, Bad, "closing checks", 1},
      {u"eye888", kNew, Bad, "closing checks", 2},
      {u"webeso", kNew, nullptr, kNone},
      {u"easyMule 10", kNew, Bad, "closing checks", 5},
      {u"easyMule 10", kOld, nullptr, kNone},
      {u"DOS 1", kNew, Bad, "closing checks", 6},
      {u"MyOS", u"", Bad, "closing checks", 6},
      {u"MyOs", u"", nullptr, kNone},
      {u" Mod", u"", Bad, "closing checks", 7, "first unit a space"},
      {u" OS", u"", Bad, "closing checks", 6},                             // before the space test
      {u" Unbuyi", kNew, Bad, "closing checks", 7, "first unit a space"},  // after it
      {u"Unbuyi", kNew, Bad, "closing checks", 8},
      {u"easyMule2", kNew, Bad, "closing checks", 9},
      {u"miniMule", kNew, Bad, "closing checks", 10},
      {u"MyMod 1.0", kNew, nullptr, kNone},
  };
  expectCases(cases);
}

// Rows of the closing checks keep pointing at their rule, on both sides of the space test.
TEST(ModstringHard, ClosingHitNamesItsRule) {
  const Verdict verdict = explainModstringHard(u"miniMule", kNew);
  ASSERT_TRUE(verdict.reason.hit);
  EXPECT_EQ(verdict.reason.hit->rule, &names::kModstringHardClosingChecks[8]);
  EXPECT_EQ(verdict.reason.hit->groups[0]->position, 0U);
}

// Every search stops at the first NUL of a text.
TEST(ModstringHard, TextsEndAtTheirFirstNul) {
  const std::u16string_view m(u"Mod 1\0RIAA", 10);
  const std::u16string_view v(u"x\0zKavo Compat v0.26.2", 22);
  EXPECT_EQ(explainModstringHard(m, v).label, nullptr);
  EXPECT_EQ(explainModstringHard(std::u16string_view(u"ab\0cde", 6), kNew).label, Scheme);  // two units: short
}

TEST(ModstringHard, MakesNoAllocation) {
#ifdef QUORVEX_HAVE_ALLOC_HOOK
  const std::u16string_view inputs[] = {u"",         u"   ",       u"          ", u"MyMod 1.0",
                                        u"Mod 1a-b", u"CHN 1234!", u"nuvark",     u"Nuvark [x]",
                                        u" Unbuyi",  u"miniMule",  u"ÇhïmerÀ"};
  for (const std::u16string_view m : inputs) {
    for (const std::u16string_view v : {kNew, kOld, std::u16string_view(u"ZKAVO")}) {
      quorvex::testing::AllocationPlan count;
      (void)explainModstringHard(m, v);
      EXPECT_EQ(count.allocations(), 0U) << utf8(m);
    }
  }
#else
  GTEST_SKIP() << "allocation counting is not part of this test build";
#endif
}

}  // namespace
