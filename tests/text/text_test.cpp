// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT

#include "text/text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

using namespace quorvex::text;

TEST(Contains, FindsTheFirstOccurrenceCaseSensitively) {
  struct Case {
    std::u16string text, pattern;
    std::size_t expected;
  };
  const Case cases[] = {
      {u"", u"a", npos},                                       // an empty text holds no pattern
      {u"aaaa", u"aaa", 0},                                    // overlapping occurrences: the first
      {u"xyMuse", u"Muse", 2},    {u"xymuse", u"Muse", npos},  // case matters
      {u"ab", u"abc", npos},                                   // pattern longer than the text
      {u"\u00d7x", u"\u00d7", 0},                              // × only where it stands
  };
  for (const Case& c : cases)
    EXPECT_EQ(contains(c.text, c.pattern), c.expected) << std::string(c.text.begin(), c.text.end());
}

TEST(ContainsNoCase, UsesTheCasePairsOneUnitAgainstOne) {
  struct Case {
    std::u16string text, pattern;
    bool found;
  };
  const Case cases[] = {
      {u"RIAA", u"riaa", true},
      {u"xx MØRPH", u"Mørph", true},  // Ø pairs with ø
      {u"MORPH", u"Mørph", false},    // no accent folding
      {u"CHÍMêRâ", u"ChímÊrÂ", true},
      {u"çHÏMERà", u"ÇhïmerÀ", true},
      {u"x", u"×", false},  // × has no case
      {u"÷", u"\u00f7", true},
      {u"ss", u"ß", false},          // no expansion
      {u"I", u"i", true},            // the same in every language setting
      {u"\u0130", u"i", false},      // dotted capital I has no simple pair with i
      {u"\u03a3", u"\u03c3", true},  // letters outside Latin-1 pair with their partners
      {u"", u"a", false},
      {u"\xd83d\xde00", u"\xd83d\xde00", true},  // surrogates match themselves
  };
  for (const Case& c : cases) {
    EXPECT_EQ(containsNoCase(c.text, c.pattern) != npos, c.found) << std::string(c.pattern.begin(), c.pattern.end());
  }
}

TEST(EqualsNoCase, ShellAndAsciiRulesDiffer) {
  EXPECT_TRUE(equalsNoCaseShell(u"MUSE", u"Muse"));
  EXPECT_FALSE(equalsNoCaseShell(u"Muse ", u"Muse"));
  EXPECT_TRUE(equalsNoCaseShell(u"É", u"é"));
  EXPECT_FALSE(equalsNoCaseAscii(u"É", u"é"));  // only A to Z fold
  EXPECT_TRUE(equalsNoCaseAscii(u"154ce646120e96cc798c439a20d26f8d", u"154CE646120E96CC798C439A20D26F8D"));
  EXPECT_FALSE(equalsNoCaseAscii(u"ABC", u"ABCD"));
  EXPECT_FALSE(equalsNoCaseAscii(u"[", u"{"));  // 0x5B is not a letter
  EXPECT_TRUE(equalsNoCaseAscii(u"", u""));
}

TEST(View, StopsAtTheFirstNul) {
  EXPECT_EQ(view(nullptr).size(), 0U);
  EXPECT_EQ(view(u"ab\0cd").size(), 2U);
  EXPECT_EQ(untilNul(std::u16string_view(u"ab\0cd", 5)), u"ab");
}

TEST(CharClasses, Latin1TableAndAbove) {
  struct Case {
    char16_t unit;
    bool space, punct, control, digit, hex;
  };
  const Case cases[] = {
      {0x00, false, false, true, false, false},    {0x08, false, false, true, false, false},
      {0x09, true, false, true, false, false},     {0x0D, true, false, true, false, false},
      {0x0E, false, false, true, false, false},    {0x1F, false, false, true, false, false},
      {0x20, true, false, false, false, false},    {u'!', false, true, false, false, false},
      {u'"', false, true, false, false, false},    {u'/', false, true, false, false, false},
      {u'0', false, false, false, true, true},     {u'9', false, false, false, true, true},
      {u':', false, true, false, false, false},    {u'@', false, true, false, false, false},
      {u'A', false, false, false, false, true},    {u'F', false, false, false, false, true},
      {u'G', false, false, false, false, false},   {u'[', false, true, false, false, false},
      {u'`', false, true, false, false, false},    {u'f', false, false, false, false, true},
      {u'g', false, false, false, false, false},   {u'~', false, true, false, false, false},
      {0x7F, false, false, true, false, false},    {0x9F, false, false, true, false, false},
      {0xA0, true, false, false, false, false},    {0xAA, false, true, false, false, false},
      {0xAD, false, true, false, false, false},    {0xB2, false, true, false, true, false},
      {0xB3, false, true, false, true, false},     {0xB5, false, true, false, false, false},
      {0xB9, false, true, false, true, false},     {0xAB, false, true, false, false, false},
      {0xBB, false, true, false, false, false},    {0xBF, false, true, false, false, false},
      {0xC0, false, false, false, false, false},   {0xD7, false, true, false, false, false},
      {0xDF, false, false, false, false, false},   {0xF7, false, true, false, false, false},
      {0xFF, false, false, false, false, false},   {0x3000, true, false, false, false, false},
      {0x2028, true, false, false, false, false},  {0x20AC, false, true, false, false, false},
      {0x0660, false, false, false, true, false},  {0xFF21, false, false, false, false, false},
      {0xD800, false, false, false, false, false}, {0xFFFF, false, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "U+" << std::hex << static_cast<unsigned>(c.unit));
    EXPECT_EQ(isSpace(c.unit), c.space);
    EXPECT_EQ(isPunct(c.unit), c.punct);
    EXPECT_EQ(isControl(c.unit), c.control);
    EXPECT_EQ(isDigit(c.unit), c.digit);
    EXPECT_EQ(isHexDigit(c.unit), c.hex);
  }
}

TEST(ParseDecimal, ReadsTheLeadingNumber) {
  struct Case {
    std::u16string text;
    double expected;
  };
  const Case cases[] = {
      {u" 9.7", 9.7},
      {u"12.7", 12.7},
      {u"12.7)", 12.7},
      {u"v9.7", 0.0},
      {u"1e5", 100000.0},
      {u"1e", 1.0},
      {u"1e+", 1.0},
      {u"-2.5x", -2.5},
      {u"", 0.0},
      {u".5", 0.5},
      {u"5.", 5.0},
      {u"1.e1", 10.0},
      {u".", 0.0},
      {u".e1", 0.0},
      {u"1.5+3", 1.5},
      {u"+4.4", 4.4},
      {u"0x10", 0.0},
      {u"inf", 0.0},
      {u"nan", 0.0},
      {u"2d2", 200.0},
      {u"3D-1", 0.3},
      {u"1..2", 1.0},
      {u"\u00a0\u30007", 7.0},
      {u"\u00b2", 0.0},
      {u"-", 0.0},
      {u"+.", 0.0},
      {u"007.50", 7.5},
      {u"1e400", HUGE_VAL},
      {u"1e-400", 0.0},
  };
  for (const Case& c : cases) EXPECT_EQ(parseDecimal(c.text), c.expected) << std::string(c.text.begin(), c.text.end());
}

TEST(ParseDecimal, NearestDoubleForLongMantissas) {
  // More significant digits than the reader keeps, with the deciding digit far behind them.
  std::u16string halfway = u"9007199254740993";  // 2^53 + 1: ties to even, 2^53
  EXPECT_EQ(parseDecimal(halfway), 9007199254740992.0);
  const std::u16string above = u"9007199254740993." + std::u16string(900, u'0') + u"1";
  EXPECT_EQ(parseDecimal(above), 9007199254740994.0);  // just above the tie rounds up
  EXPECT_EQ(parseDecimal(std::u16string(2000, u'0') + u"1.25"), 1.25);
  EXPECT_EQ(parseDecimal(u"0." + std::u16string(2000, u'0') + u"1e2001"), 1.0);
}

}  // namespace
