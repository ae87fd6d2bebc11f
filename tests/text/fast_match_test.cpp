// The one-pass matcher against the reference evaluator on a table that mixes every kind of rule.
#include "text/fast_match.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using namespace quorvex::rules;
constexpr auto M = Field::ModString;
constexpr auto V = Field::ClientVersion;
constexpr auto Contains = Mode::Contains;
constexpr auto ContainsNoCase = Mode::ContainsNoCase;

inline constexpr Rule kMixed[] = {
    {Contains, M, u"TM0910"},
    {ContainsNoCase, M, u"Mørph"},
    {ContainsNoCase, M, u"          "},
    {ContainsNoCase, M, u"×"},
    {Contains, M, u"]"},
    {ContainsNoCase, M, u"ChímÊrÂ"},
    {Contains, V, u"zKavo v1."},
    {ContainsNoCase, M, u"zkavo-speed"},
    {ContainsNoCase, M, u"zkavo-element"},
    {Mode::EqualsNoCaseAscii, V, u"zKavo"},
    {Mode::EqualsNoCaseShell, M, u"Muse"},
    allOf({ContainsNoCase, M, u"Morph"}, anyOf({ContainsNoCase, M, u"Max"}, {ContainsNoCase, M, u"+"})),
    allOf({Contains, V, u"lphant v2.01"}, {Contains, M, u"Plus"}),
};
inline constexpr quorvex::fast::ListMatcher kMatcher{kMixed};

bool reference(std::u16string_view m, std::u16string_view v) {
  Subject s;
  s[M] = m;
  s[V] = v;
  return firstHit(kMixed, s).has_value();
}

bool fast(std::u16string_view m, std::u16string_view v) {
  Subject s;
  s[M] = m;
  s[V] = v;
  return kMatcher.anyHit(s);
}

TEST(FastMatch, AgreesOnChosenCases) {
  const std::pair<std::u16string, std::u16string> cases[] = {
      {u"", u""},
      {u"TM0910", u""},
      {u"tm0910", u""},
      {u"xxMØRPHyy", u""},
      {u"morph", u""},
      {u"          ", u""},
      {u"         a", u""},
      {u"a×", u""},
      {u"x", u""},
      {u"a]", u""},
      {u"çHÍMêRâ", u""},
      {u"", u"zKavo v1.2"},
      {u"", u"zKavo v10."},
      {u"ZKAVO-Element", u""},
      {u"", u"ZKAVO"},
      {u"MUSE", u""},
      {u"Muse ", u""},
      {u"Morph Max", u""},
      {u"Plus", u"lphant v2.01"},
      {u"plus", u"lphant v2.01"},
  };
  for (const auto& [m, v] : cases) {
    EXPECT_EQ(fast(m, v), reference(m, v)) << std::string(m.begin(), m.end());
  }
}

// Fragments of the patterns with case flips, truncations and insertions.
TEST(FastMatch, AgreesOnGeneratedNearMisses) {
  std::mt19937 random(41);
  std::vector<std::u16string> pieces = {u"x", u" ", u"Ø", u"ø", u"+", u"\u03a3", u"\xd800", u"\0"};
  for (const Rule& rule : kMixed) {
    for (const AnyOf* group : {&rule.first, &rule.second}) {
      for (const quorvex::rules::Test& t : group->span()) pieces.emplace_back(t.pattern);
    }
  }
  auto mutate = [&](std::u16string s) {
    switch (random() % 4) {
      case 0:
        if (!s.empty()) s.pop_back();
        break;
      case 1:
        for (char16_t& c : s) c = random() % 2 ? quorvex::fast::foldUnit(c) : c;
        break;
      case 2:
        for (char16_t& c : s) {
          if (c >= u'a' && c <= u'z' && random() % 2) c = static_cast<char16_t>(c - 0x20);
        }
        break;
      default:
        if (!s.empty()) s.insert(random() % s.size(), 1, u'-');
    }
    return s;
  };
  for (int round = 0; round < 20000; ++round) {
    std::u16string m, v;
    for (int k = random() % 4; k > 0; --k) m += mutate(pieces[random() % pieces.size()]);
    for (int k = random() % 3; k > 0; --k) v += mutate(pieces[random() % pieces.size()]);
    const auto mv = quorvex::text::untilNul(m);
    const auto vv = quorvex::text::untilNul(v);
    ASSERT_EQ(fast(mv, vv), reference(mv, vv)) << round;
  }
}

}  // namespace
