// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// The one-pass matcher against the reference evaluator on a table that mixes every kind of rule:
// both modes of substring search, patterns of one to many units, whole-text rules of both case
// rules, combined rules over one and two texts, and units whose folding leaves Latin-1.
#include "fast/fast_match.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/guarded_page.h"
#include "text/fold.h"

namespace {

using namespace quorvex::rules;
namespace fast = quorvex::fast;
namespace text = quorvex::text;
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
    {ContainsNoCase, M, u"OS"},
    {Contains, M, u"EPB"},
    {ContainsNoCase, M, u"0FF "},  // four units, filed under copies over the unit before them too
    {Contains, M, u"Pimp"},
    {ContainsNoCase, M, u"ChímÊrÂ"},
    {ContainsNoCase, M, u"kelvin"},  // the Kelvin sign folds to k
    {ContainsNoCase, M, u"aµb"},     // the micro sign folds outside Latin-1, to Greek mu
    {ContainsNoCase, M, u"ǅx"},      // a title-case letter that folds with two others
    {Contains, V, u"zKavo v1."},
    {ContainsNoCase, M, u"zkavo-speed"},
    {ContainsNoCase, M, u"zkavo-element"},
    {ContainsNoCase, M, u"http://www.nick-host-009.example.com"},
    {ContainsNoCase, M, u"http://www.nick-host-018.example.net"},
    {Mode::EqualsNoCaseAscii, V, u"zKavo"},
    {Mode::EqualsNoCaseShell, M, u"Muse"},
    {Mode::EqualsNoCaseShell, M, u"Éa"},
    allOf({ContainsNoCase, M, u"Morph"}, anyOf({ContainsNoCase, M, u"Max"}, {ContainsNoCase, M, u"+"})),
    allOf({Contains, V, u"lphant v2.01"}, {Contains, M, u"Plus"}),
    allOf({ContainsNoCase, M, u"EastShare"}, {ContainsNoCase, V, u"0.29"}),
    anyOf({Contains, M, u"a1"}, {Contains, M, u"b2"}, {Contains, V, u"c3"}),
    // Gated by its second group, whose pattern is the longer: an open gate leaves the first.
    allOf({Contains, V, u"0.48a"}, {Contains, M, u"easyMule 10"}),
};

constexpr fast::Source kSources[] = {{kMixed, 0}};
constexpr auto kScanM = fast::fieldMatcher<kSources, M>();
constexpr auto kScanV = fast::fieldMatcher<kSources, V>();
constexpr auto kGates = fast::gates<kSources>();

bool reference(std::u16string_view m, std::u16string_view v) {
  Subject s;
  s[M] = quorvex::text::untilNul(m);
  s[V] = quorvex::text::untilNul(v);
  return firstHit(kMixed, s).has_value();
}

// Scans both texts to their ends (no stop), as views or as raw texts, then settles the gates.
bool fastHit(std::u16string_view m, std::u16string_view v, bool raw) {
  fast::Found found;
  const std::u16string mOwned(m), vOwned(v);
  Subject s;
  s[M] = raw ? kScanM.scan(mOwned.c_str(), found, 0).text : kScanM.scan(m, found, 0).text;
  s[V] = raw ? kScanV.scan(vOwned.c_str(), found, 0).text : kScanV.scan(v, found, 0).text;
  kGates.settle(found, s);
  return found.has(0);
}

void expectAgree(std::u16string_view m, std::u16string_view v) {
  const bool want = reference(m, v);
  EXPECT_EQ(fastHit(m, v, false), want) << std::string(m.begin(), m.end()) << " / " << std::string(v.begin(), v.end());
  EXPECT_EQ(fastHit(m, v, true), want) << std::string(m.begin(), m.end()) << " / " << std::string(v.begin(), v.end());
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
      {u"]", u""},
      {u"DoS", u""},
      {u"o", u""},
      {u"EPB", u""},
      {u"epb", u""},
      {u"xEP", u""},
      {u"çHÍMêRâ", u""},
      {u"\u212Aelvin", u""},  // Kelvin sign
      {u"a\u039Cb", u""},     // Greek capital mu
      {u"a\u03BCb", u""},     // Greek small mu
      {u"a\u00B5b", u""},     // the micro sign itself
      {u"\u01C4X", u""},      // Ǆ
      {u"\u01C6x", u""},      // ǆ
      {u"", u"zKavo v1.2"},
      {u"", u"zKavo v10."},
      {u"ZKAVO-Element", u""},
      {u"HTTP://WWW.NICK-HOST-009.EXAMPLE.COM", u""},
      {u"http://www.nick-host-009.example.co", u""},
      {u"http://www.nick-host-00", u""},
      {u"", u"ZKAVO"},
      {u"", u"zKavo "},
      {u"", u"\u212Aavo"},  // no Kelvin sign under the ASCII rule
      {u"MUSE", u""},
      {u"Muse ", u""},
      {u"éA", u""},
      {u"ÉA", u""},
      {u"Morph Max", u""},
      {u"Max", u""},
      {u"mORPH+", u""},
      {u"Plus", u"lphant v2.01"},
      {u"plus", u"lphant v2.01"},
      {u"EASTshare", u"v0.29"},
      {u"EastShare", u"v0.30"},
      {u"xa1", u""},
      {u"", u"c3"},
      {u"", u"C3"},
      {u"easyMule 10", u"zKavo v0.48a"},
      {u"easyMule 10", u"zKavo v0.47a"},
      {u"easyMule 1", u"zKavo v0.48a"},
      {u"", u"zKavo v0.48a"},
      // Texts end at their first NUL.
      {std::u16string(u"ab\0TM0910", 9), u""},
      {std::u16string(u"Muse\0x", 6), u""},
      {u"Morph", std::u16string(u"\0lphant v2.01", 13)},
      {u"Plus", std::u16string(u"lphant v2.0\0"
                               u"1",
                               13)},
  };
  for (const auto& [m, v] : cases) expectAgree(m, v);
}

constexpr Rule kTag[] = {{Contains, M, u"[tag]"}};
constexpr Rule kList[] = {{ContainsNoCase, M, u"stop"}, {ContainsNoCase, M, u"later"}};
constexpr fast::Source kCounted[] = {{kTag, 0}, {kList, 1}};

// A scan (`scan(text, found, stop)`) stops at the first hit of a stop slot and counts hits at
// different places: slot 0 a counted "[tag]", slot 1 "stop" and "later".
template <typename Scan>
void expectStopsAndCounts(Scan scan) {
  fast::Found found;
  fast::Scanned s = scan(u"[tag] x [tag] later", found, 0);
  EXPECT_FALSE(s.stopped);
  EXPECT_EQ(s.text.size(), 19U);
  EXPECT_TRUE(found.hasTwice(0));
  EXPECT_TRUE(found.has(1));
  EXPECT_FALSE(found.hasTwice(1));

  found = {};
  s = scan(u"[tag]stop [tag]", found, fast::bit(1));
  EXPECT_TRUE(s.stopped);
  EXPECT_TRUE(found.has(0));
  EXPECT_FALSE(found.hasTwice(0));  // the scan ended before the second tag

  found = {};
  s = scan(u"[tag[tag]]", found, 0);
  EXPECT_TRUE(found.has(0));
  EXPECT_FALSE(found.hasTwice(0));
}

TEST(FastMatch, StopsAndCounts) {
  static constexpr auto scan = fast::fieldMatcher<kCounted, M>();
  expectStopsAndCounts(
      [](std::u16string_view t, fast::Found& f, fast::SlotMask stop) { return scan.scan(t, f, stop); });
  expectStopsAndCounts([](const char16_t* t, fast::Found& f, fast::SlotMask stop) { return scan.scan(t, f, stop); });
}

// Fragments of the patterns with case flips, truncations and insertions.
TEST(FastMatch, AgreesOnGeneratedNearMisses) {
  std::mt19937 random(41);
  std::vector<std::u16string> pieces = {u"x", u" ", u"Ø", u"ø", u"+", u"\u03a3", u"\u212A", u"\xd800", u"\0"};
  for (const Rule& rule : kMixed) {
    for (const AnyOf* group : {&rule.first, &rule.second}) {
      for (const quorvex::rules::Test& t : group->span()) pieces.emplace_back(t.pattern);
    }
  }
  auto mutate = [&](std::u16string s) {
    switch (random() % 5) {
      case 0:
        if (!s.empty()) s.pop_back();
        break;
      case 1:
        for (char16_t& c : s) c = random() % 2 ? text::foldUnit(c) : c;
        break;
      case 2:
        for (char16_t& c : s) {
          if (c >= u'a' && c <= u'z' && random() % 2) c = static_cast<char16_t>(c - 0x20);
        }
        break;
      case 3:
        if (!s.empty()) s.erase(0, 1);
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
    const bool want = reference(m, v);
    ASSERT_EQ(fastHit(m, v, false), want) << round;
    ASSERT_EQ(fastHit(m, v, true), want) << round;
  }
}

// The gram scan probes every other place and a last unit at an even place: every search of the
// table, and the same without its last unit, at every place of texts that end right after it
// or up to nine units later, with every client version that decides a combined rule.
TEST(FastMatch, AgreesOnEveryPatternAtEveryPlace) {
  const std::u16string_view versions[] = {u"", u"v0.29", u"lphant v2.01", u"zKavo v0.48a", u"c3"};
  for (const Rule& rule : kMixed) {
    for (const AnyOf* group : {&rule.first, &rule.second}) {
      for (const quorvex::rules::Test& t : group->span()) {
        const std::u16string pattern(t.pattern);
        for (const std::u16string& p : {pattern, pattern.substr(0, pattern.size() - 1)}) {
          for (std::size_t before = 0; before < 10; ++before) {
            for (std::size_t after = 0; after < 10; ++after) {
              const std::u16string around = std::u16string(before, u'~') + p + std::u16string(after, u'~');
              for (const std::u16string_view v : versions) {
                expectAgree(t.field == M ? std::u16string_view(around) : u"Morph", t.field == M ? v : around);
              }
            }
          }
        }
      }
    }
  }
}

// More one- and two-unit patterns than are compared with the window directly go through their
// own filters.
constexpr Rule kShort[] = {
    {Contains, M, u"]"},  {ContainsNoCase, M, u"q"},   {Contains, M, u"×"},   {ContainsNoCase, M, u"K"},
    {Contains, M, u"x"},  {ContainsNoCase, M, u"os"},  {Contains, M, u"AB"},  {ContainsNoCase, M, u"éé"},
    {Contains, M, u"zz"}, {ContainsNoCase, M, u"lsd"}, {Contains, M, u"EPB"},
};
constexpr fast::Source kShortSources[] = {{kShort, 0}};

TEST(FastMatch, ShortPatternsBeyondTheDirectOnes) {
  static constexpr auto scan = fast::fieldMatcher<kShortSources, M>();
  std::mt19937 random(7);
  const std::u16string alphabet = u"]qQ×xXoOsSAaBbzZlLdDEePpéÉKk-";
  for (int round = 0; round < 20000; ++round) {
    std::u16string m;
    for (int k = random() % 7; k > 0; --k) m += alphabet[random() % alphabet.size()];
    Subject subject;
    subject[M] = m;
    fast::Found found;
    scan.scan(m, found, 0);
    ASSERT_EQ(found.has(0), firstHit(kShort, subject).has_value()) << round;
    found = {};
    scan.scan(m.c_str(), found, 0);
    ASSERT_EQ(found.has(0), firstHit(kShort, subject).has_value()) << round;
  }
}

// A table of few substring searches goes by rare units (where there are blocks): patterns of one
// unit and many, units from 0x100 up, a pattern that overlaps itself, several filed under one
// unit, case-blind ones (with the Kelvin sign and the long s among the texts, which fold to
// ASCII letters), a whole-text rule and combined rules gated on either text.
inline constexpr Rule kExact[] = {
    {Contains, M, u"ZamBoR"},
    {Contains, M, u"]"},
    {Contains, M, u"ab"},
    {Contains, M, u"x×y"},
    {Contains, M, u"Σ"},
    {Contains, M, u"---> ed2k://|file|"},
    {Contains, M, u"[te@m projekt"},
    {Contains, M, u"aaaa"},
    {Contains, M, u"[Sangue-Suga]"},
    {Contains, M, u"Join the L33cher"},
    {Mode::EqualsNoCaseShell, M, u"Muse"},
    allOf({Contains, M, u"HyperMule"}, {Contains, V, u"0.48"}),
    allOf({Contains, V, u"lphant v2.01"}, {Contains, M, u"Plus"}),
    {Contains, V, u"zKavo v0.95g"},
    {Contains, V, u"Shareaza v6."},
    // Case-blind ones, filed under an ASCII unit: a letter under both cases, or punctuation.
    {ContainsNoCase, M, u"edonkey"},
    {ContainsNoCase, V, u"sKin"},
};
constexpr fast::Source kExactSources[] = {{kExact, 0}};
constexpr auto kExactM = fast::fieldMatcher<kExactSources, M>();
constexpr auto kExactV = fast::fieldMatcher<kExactSources, V>();
constexpr auto kExactGates = fast::gates<kExactSources>();
static_assert(!QUORVEX_FAST_BLOCKS || (decltype(kExactM)::kShape.rare > 0 && decltype(kExactV)::kShape.rare > 0),
              "the table is meant for the scan by rare units");

bool exactReference(std::u16string_view m, std::u16string_view v) {
  Subject s;
  s[M] = quorvex::text::untilNul(m);
  s[V] = quorvex::text::untilNul(v);
  return firstHit(kExact, s).has_value();
}

// The scan of two raw texts read the given way, the gates settled after it.
template <fast::RawRead Read>
bool exactRaw(const char16_t* m, const char16_t* v) {
  fast::Found found;
  Subject s;
  s[M] = kExactM.scan<Read>(m, found, 0).text;
  s[V] = kExactV.scan<Read>(v, found, 0).text;
  kExactGates.settle(found, s);
  return found.has(0);
}

bool exactViews(std::u16string_view m, std::u16string_view v) {
  fast::Found found;
  Subject s;
  s[M] = kExactM.scan(m, found, 0).text;
  s[V] = kExactV.scan(v, found, 0).text;
  kExactGates.settle(found, s);
  return found.has(0);
}

// Raw texts read one unit at a time and by blocks give the reference's answers, also where the
// text ends right before a page that cannot be read and where what follows its NUL (in the same
// page) holds the very patterns searched for.
TEST(FastMatch, RareUnitsAgreeReadEitherWay) {
  quorvex::testing::GuardedPage pageM, pageV;
  ASSERT_TRUE(pageM.ready() && pageV.ready());
  std::mt19937 random(27);
  std::vector<std::u16string> pieces = {
      u"x", u" ",  u"Ø",      u"\u03a3", u"\u03c3", u"\xd800", std::u16string(1, u'\0'),
      u"a", u"]]", u"\u212A", u"\u017F", u"D",      u"O"};
  for (const Rule& rule : kExact) {
    for (const AnyOf* group : {&rule.first, &rule.second}) {
      for (const quorvex::rules::Test& t : group->span()) pieces.emplace_back(t.pattern);
    }
  }
  const std::u16string junk = u"ZamBoR]ab×Σaaaa[Sangue-Suga]0.48lphant v2.01";
  for (int round = 0; round < 20000; ++round) {
    std::u16string m, v;
    for (int k = random() % 6; k > 0; --k) {
      std::u16string piece = pieces[random() % pieces.size()];
      if (random() % 3 == 0 && !piece.empty()) piece.erase(random() % piece.size(), 1);
      if (random() % 3 == 0) {
        for (char16_t& c : piece) c = random() % 2 ? text::foldUnit(c) : static_cast<char16_t>(fast::asciiUpper(c));
      }
      m += piece;
    }
    for (int k = random() % 3; k > 0; --k) v += pieces[random() % pieces.size()];
    const bool want = exactReference(m, v);
    const std::u16string mOwned(m), vOwned(v);
    ASSERT_EQ(exactViews(m, v), want) << round;
    ASSERT_EQ(exactRaw<fast::RawRead::UnitByUnit>(mOwned.c_str(), vOwned.c_str()), want) << round;
    if constexpr (fast::kRawRead == fast::RawRead::InBlocks) {  // the sanitizers would see past the NUL
      ASSERT_EQ(exactRaw<fast::RawRead::InBlocks>(mOwned.c_str(), vOwned.c_str()), want) << round;
    }
    const auto after = static_cast<std::size_t>(random() % 10);
    const char16_t* mGuarded = pageM.place(m, after, junk);
    const char16_t* vGuarded = pageV.place(v, 9 - after, junk);
    ASSERT_EQ(exactRaw<fast::RawRead::InBlocks>(mGuarded, vGuarded), want) << round;
    ASSERT_EQ(exactRaw<fast::RawRead::UnitByUnit>(mGuarded, vGuarded), want) << round;
  }
}

// The first blocks of a text compare only the rare units that can stand in them: every search of
// the table at every place up to past the third block, among units that are the late ones
// ("2" of "lphant v2.01", "9" of "zKavo v0.95g"), as views and as raw texts read either way.
static_assert(!QUORVEX_FAST_BLOCKS || fast::shapeOf(kExactSources, V).rareIn[0] < fast::shapeOf(kExactSources, V).rare,
              "the table is meant to leave units out of the first block");
TEST(FastMatch, RareUnitsFindEveryPatternAtEveryPlace) {
  quorvex::testing::GuardedPage pageM, pageV;
  ASSERT_TRUE(pageM.ready() && pageV.ready());
  for (const Rule& rule : kExact) {
    for (const AnyOf* group : {&rule.first, &rule.second}) {
      for (const quorvex::rules::Test& t : group->span()) {
        const std::u16string pattern(t.pattern);
        for (std::size_t before = 0; before < 26; ++before) {
          for (std::size_t after = 0; after < 10; after += 3) {
            std::u16string around;
            for (std::size_t k = 0; k < before; ++k) around += k % 2 ? u'2' : u'9';
            around += pattern + std::u16string(after, u'9');
            // The other text opens the combined rules where it can.
            const std::u16string_view m = t.field == M ? std::u16string_view(around) : u"HyperMule Plus";
            const std::u16string_view v = t.field == M ? u"lphant v2.01 0.48" : std::u16string_view(around);
            const bool want = exactReference(m, v);
            const std::u16string mOwned(m), vOwned(v);
            ASSERT_EQ(exactViews(m, v), want) << before << " " << after;
            ASSERT_EQ(exactRaw<fast::RawRead::UnitByUnit>(mOwned.c_str(), vOwned.c_str()), want) << before;
            const std::u16string_view junk = u"lphant v2.01 zKavo v0.95g";
            ASSERT_EQ(exactRaw<fast::RawRead::InBlocks>(pageM.place(m, before % 10, junk), pageV.place(v, after, junk)),
                      want)
                << before << " " << after;
          }
        }
      }
    }
  }
}

// The scan by rare units stops at the first hit of a stop slot and counts hits at two places.
constexpr Rule kExactList[] = {{Contains, M, u"stop"}, {Contains, M, u"later"}};
constexpr fast::Source kExactCounted[] = {{kTag, 0, true}, {kExactList, 1}};

TEST(FastMatch, RareUnitsStopAndCount) {
  static constexpr auto scan = fast::fieldMatcher<kExactCounted, M>();
  static_assert(!QUORVEX_FAST_BLOCKS || decltype(scan)::kShape.rare > 0);
  expectStopsAndCounts(
      [](std::u16string_view t, fast::Found& f, fast::SlotMask stop) { return scan.scan(t, f, stop); });
  expectStopsAndCounts([](const char16_t* t, fast::Found& f, fast::SlotMask stop) {
    return scan.scan<fast::RawRead::UnitByUnit>(t, f, stop);
  });
  // Read by blocks from a page of its own, which the sanitizers let be read past the NUL.
  quorvex::testing::GuardedPage page;
  ASSERT_TRUE(page.ready());
  expectStopsAndCounts([&](const char16_t* t, fast::Found& f, fast::SlotMask stop) {
    return scan.scan<fast::RawRead::InBlocks>(page.place(t, 3, u"[tag]stop"), f, stop);
  });
}

// The scan by rare units files a case-blind pattern under an ASCII unit and its other case alone:
// no unit from 0x80 up folds into ASCII but to k and s (the Kelvin sign, the long s), which it
// never files under.
// A case-blind pattern filed under a unit below 0x100 is found only where that unit or its
// ASCII case pair stands: nothing else folds together with it.
TEST(FastMatch, CaseBlindRareUnitsFoldWithTheirCasePairAlone) {
  for (unsigned u = 1; u < 0x100; ++u) {
    const auto unit = static_cast<char16_t>(u);
    if (!fast::caseBlindRare(unit)) continue;
    for (unsigned c = 0; c < 0x10000; ++c) {
      const auto other = static_cast<char16_t>(c);
      if (text::foldUnit(other) != text::foldUnit(unit)) continue;
      EXPECT_TRUE(other == unit || text::asciiLower(other) == text::asciiLower(unit)) << u << " " << c;
    }
  }
  EXPECT_TRUE(fast::caseBlindRare(u'\u00D7'));   // the multiplication sign has no case
  EXPECT_FALSE(fast::caseBlindRare(u'\u00B5'));  // the micro sign folds to Greek mu
  EXPECT_FALSE(fast::caseBlindRare(u'\u00E9'));  // é: É folds to it too
}

TEST(FastMatch, OnlyKAndSHaveFoldsFromBeyondAscii) {
  for (unsigned u = 0x80; u < 0x10000; ++u) {
    const char16_t folded = text::foldUnit(static_cast<char16_t>(u));
    if (folded >= 0x80) continue;
    EXPECT_TRUE(folded == u'k' || folded == u's') << u;
    EXPECT_FALSE(fast::caseBlindRare(folded)) << u;
  }
}

// The byte codes: equal foldings give equal codes, and only NUL has code 0.
TEST(FastMatch, CodesFollowFolding) {
  for (unsigned u = 1; u < 0x10000; ++u) {
    const auto unit = static_cast<char16_t>(u);
    ASSERT_NE(fast::codeOf(unit), 0) << u;
    ASSERT_EQ(fast::codeOf(unit), fast::codeOf(text::foldUnit(unit))) << u;
    ASSERT_EQ(text::foldUnit(unit), quorvex::text::fold(unit)) << u;
  }
  EXPECT_EQ(fast::codeOf(0), 0);
}

}  // namespace
