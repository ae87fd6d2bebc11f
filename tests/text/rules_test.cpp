// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT

#include "rules/rules.h"

#include <gtest/gtest.h>

namespace {

using namespace quorvex::rules;
constexpr auto M = Field::ModString;
constexpr auto V = Field::ClientVersion;
constexpr auto Contains = Mode::Contains;
constexpr auto ContainsNoCase = Mode::ContainsNoCase;

constexpr Rule kTable[] = {
    {Contains, M, u"TM0910"},
    allOf({ContainsNoCase, M, u"EastShare"}, {ContainsNoCase, V, u"0.29"}),
    allOf({ContainsNoCase, M, u"Morph"}, anyOf({ContainsNoCase, M, u"Max"}, {ContainsNoCase, M, u"+"})),
    allOf(anyOf({Contains, M, u"MorphXT v9.6"}, {Contains, M, u"Nuvark 7"}), {Contains, V, u"0.48a"}),
    {Mode::EqualsNoCaseAscii, V, u"zKavo"},
};

std::optional<std::size_t> hitIndex(std::u16string_view m, std::u16string_view v) {
  Subject s;
  s[M] = m;
  s[V] = v;
  const auto hit = firstHit(kTable, s);
  if (!hit) return std::nullopt;
  return hit->index;
}

TEST(Rules, FirstHitInTableOrder) {
  EXPECT_EQ(hitIndex(u"TM0910 morph+", u""), 0U);
  EXPECT_EQ(hitIndex(u"tm0910", u""), std::nullopt);
  EXPECT_EQ(hitIndex(u"eastshare", u"v0.29"), 1U);
  EXPECT_EQ(hitIndex(u"EastShare", u"v0.30"), std::nullopt);
  EXPECT_EQ(hitIndex(u"morph max", u""), 2U);
  EXPECT_EQ(hitIndex(u"MorphXT", u""), std::nullopt);
  EXPECT_EQ(hitIndex(u"Nuvark 7.1", u"zKavo v0.48a"), 3U);
  EXPECT_EQ(hitIndex(u"Nuvark 7.1", u"zKavo v0.47c"), std::nullopt);
  EXPECT_EQ(hitIndex(u"", u"ZKAVO"), 4U);
  EXPECT_EQ(hitIndex(u"", u"zKavo "), std::nullopt);
}

TEST(Rules, HitReportsWhereEachGroupMatched) {
  Subject s;
  s[M] = u"my Morph+";
  const auto hit = firstHit(kTable, s);
  ASSERT_TRUE(hit);
  ASSERT_TRUE(hit->groups[0] && hit->groups[1]);
  EXPECT_EQ(hit->groups[0]->position, 3U);
  EXPECT_EQ(hit->groups[1]->test->pattern, u"+");
  EXPECT_EQ(hit->groups[1]->position, 8U);
  EXPECT_EQ(kTable[2].testCount(), 3U);
  EXPECT_TRUE(kTable[2].combined());
  EXPECT_FALSE(kTable[0].combined());
}

}  // namespace
