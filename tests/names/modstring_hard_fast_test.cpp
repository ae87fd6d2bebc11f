// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// The one-pass strict mod-string classifier against the reference evaluator: the same label,
// pointer for pointer, on every pairing of the case tables' texts, on near misses of every
// pattern with client versions that open or close the combined rules, and on random strings of
// fragments, given as views and as raw texts.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/catalog.h"
#include "names/modstring_hard.h"
#include "names/table_inputs.h"
#include "support/near_misses.h"
#include "support/one_pass.h"
#include "support/text_helpers.h"

namespace {

using namespace quorvex;
namespace qt = quorvex::testing;

bool agree(std::u16string_view m, std::u16string_view v) {
  return qt::onePassAgrees([](auto a, auto b) { return names::explainModstringHard(a, b).label; },
                           [](auto a, auto b) { return names::classifyModstringHard(a, b); },
                           [](auto a, auto b) { return names::classifyModstringHard(a, b); }, m, v);
}

std::vector<std::u16string> allPatterns() {
  // The lists through the catalog, which is where tools find them too.
  std::vector<std::u16string> p;
  for (const catalog::NamedList& list : catalog::lists()) {
    if (list.classifier != "QVZCheckModstring_Hard") continue;
    for (const std::u16string& pattern : qt::patternsOf({list.rules})) p.push_back(pattern);
  }
  EXPECT_GT(p.size(), 250U);
  for (const char16_t* structural : {u"edonkey", u"Nuvark", u"]", u"[", u"zKavo v", u"CHN ", u"Apollo", u"sivka"}) {
    p.emplace_back(structural);
  }
  return p;
}

// Client versions that decide a combined rule or a structural test, and ordinary ones.
const std::u16string_view kVersions[] = {
    u"",      u"zKavo v0.48a", u"zKavo v0.47c", u"zKavo v0.29",        u"zKavo v0.42e",
    u"ZKAVO", u"lphant v2.01", u"eDonkey 60",   u"zKavo Compat v0.40", u"zKavo Compat v0.26.2"};

TEST(ModstringHardFast, AgreesOnTableCasesInEveryPairing) {
  for (const std::u16string_view m : qt::kNameTableInputs) {
    for (const std::u16string_view v : qt::kNameTableInputs) ASSERT_TRUE(agree(m, v));
  }
  EXPECT_EQ(names::classifyModstringHard(nullptr, u""), nullptr);
  EXPECT_EQ(names::classifyModstringHard(u"RIAA", nullptr), nullptr);
}

TEST(ModstringHardFast, AgreesOnNearMissesOfEveryPattern) {
  for (const std::u16string& pattern : allPatterns()) {
    for (const std::u16string& near : qt::variantsOf(pattern)) {
      for (const std::u16string_view v : kVersions) ASSERT_TRUE(agree(near, v)) << qt::narrow(pattern);
      ASSERT_TRUE(agree(u"MyMod 1.0", near)) << qt::narrow(pattern);  // as the client version
      ASSERT_TRUE(agree(u"", near)) << qt::narrow(pattern);
    }
  }
}

TEST(ModstringHardFast, AgreesOnRandomFragments) {
  std::vector<std::u16string> pieces = allPatterns();
  for (const char16_t* shape : {u"1", u"1a", u"1-a", u"v1.2b", u"MyMod ", u"\t", u"_", u"!", u"\u00B2"}) {
    pieces.emplace_back(shape);
  }
  qt::NearMisses mods(pieces, 20);
  qt::NearMisses versions(pieces, 21);
  for (int round = 0; round < 40000; ++round) {
    const std::u16string m = mods.next(3);
    const std::u16string v = round % 2 ? std::u16string(kVersions[round / 2 % std::size(kVersions)]) : versions.next(2);
    ASSERT_TRUE(agree(m, v)) << round;
  }
}

// The shapes of the benchmark's mod strings, those that found slow paths among them: names
// that open a combined rule's gate (Morph, EastShare) with and without the units of its other
// group, Nuvark with and without a bracket, names glued to the client's, long strings of words
// and versions (probed at every other unit, with the last unit at either place), names in other
// scripts, and the short patterns at the very end.
TEST(ModstringHardFast, AgreesOnTheCorpusShapes) {
  const std::u16string_view shapes[] = {
      u"MorphXT 12.0",
      u"MorphXT-11.1c",
      u"Morph 3.1a",
      u"Morph Max 1.2",
      u"Morph+ 1.0",
      u"Morph\u00D7 2",
      u"MorphCA v20d4",
      u"EastShare 13.0",
      u"EastShare-1.55",
      u"Nuvark 4.4",
      u"Nuvark [4.4]",
      u"Nuvark 7.1",
      u"nuvark 7.1",
      u"zKavoXtreme 10.5c",
      u"NeozKavo 2.1b",
      u"StullzKavo v46b9",
      u"ScarAngel 4.1",
      u"DreaMule 3.0",
      u"easyMule 10.1",
      u"Stulle 2.4 beta",
      u"Xtreme 8.5c final build 1205 Tessellate",
      u"X-Mod 6.07 final build 4025 Amber 6.9e 20081122",
      u"Heron 1.2 Final build 77 Cobalt 2.0 LSD",
      u"Heron 1.2 Final build 77 Cobalt 2.0 xLSD",
      u"Kestrel 3.1 RC1 build 912 Quill OS",
      u"Kestrel 3.1 RC1 build 912 Quill xOS",
      u"Quill 1.0 EPB",
      u"Quill 1.0 xEPB",
      u"Pimp",
      u"xPimp",
      u"H\u00E9l\u00E8ne 2.1",
      u"\u041C\u043E\u0434 1.2",
      u"\u7535\u9A74 3.0",
      u"beba",
      u"Mod 1",
      u"[Corvid] 2.5",
      u"Tessellate (3.12)",
      u"Heron  1.2",
      u"Heron - 1.2",
  };
  for (const std::u16string_view m : shapes) {
    for (const std::u16string_view v : kVersions) ASSERT_TRUE(agree(m, v));
    // The same one unit shorter, so that its end stands at the other place.
    for (const std::u16string_view v : kVersions) ASSERT_TRUE(agree(m.substr(1), v));
  }
}

TEST(ModstringHardFast, AgreesOnLongTexts) {
  std::u16string longest;
  for (const std::u16string& p : allPatterns()) longest = p.size() > longest.size() ? p : longest;
  std::u16string m;
  while (m.size() < 5000) m += longest.substr(1) + u" ";
  for (const std::u16string_view v : kVersions) {
    ASSERT_TRUE(agree(m, v));
    ASSERT_TRUE(agree(m + longest, v));
    ASSERT_TRUE(agree(m + u"nuvark", v));
    ASSERT_TRUE(agree(v, m));
  }
}

}  // namespace
