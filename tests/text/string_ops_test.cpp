// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT

#include "text/string_ops.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using quorvex::RcWideString;
using namespace quorvex::text;

std::u16string_view textOf(const RcWideString& s) { return {s.c_str(), s.length()}; }

TEST(RcWideString, CopiesShareMovesEmpty) {
  const RcWideString empty;
  EXPECT_EQ(empty.use_count(), 0);
  EXPECT_EQ(RcWideString(nullptr).length(), 0U);
  EXPECT_EQ(RcWideString(nullptr, 5).length(), 0U);
  EXPECT_EQ(*empty.c_str(), u'\0');

  RcWideString a(u"peer");
  EXPECT_EQ(a.use_count(), 1);
  {
    const RcWideString b = a;
    EXPECT_EQ(a.use_count(), 2);
    EXPECT_EQ(b.c_str(), a.c_str());
  }
  EXPECT_EQ(a.use_count(), 1);
  RcWideString moved(std::move(a));
  EXPECT_TRUE(a.empty());  // NOLINT(bugprone-use-after-move): the source is left empty
  EXPECT_EQ(moved.use_count(), 1);
  RcWideString assigned;
  assigned = moved;
  const RcWideString& self = assigned;
  assigned = self;  // assignment to itself keeps the text
  EXPECT_EQ(moved.use_count(), 2);
  assigned = RcWideString(u"x");
  EXPECT_EQ(moved.use_count(), 1);
  EXPECT_EQ(textOf(assigned), u"x");

  const RcWideString withNul(u"a\0b", 3);
  EXPECT_EQ(withNul.length(), 3U);
  EXPECT_EQ(withNul.c_str()[3], u'\0');
}

// The empty string is one representation shared by every empty object: nothing may write it.
TEST(RcWideString, UnshareGivesWriteAccessOnlyToATextOfItsOwn) {
  RcWideString empty;
  EXPECT_EQ(empty.unshare(), nullptr);
  EXPECT_EQ(*RcWideString().c_str(), u'\0');

  const RcWideString host(u"peer");
  RcWideString mine = host;
  char16_t* units = mine.unshare();
  ASSERT_NE(units, nullptr);
  EXPECT_NE(units, host.c_str());  // copied first: the host's text stays as it was
  units[0] = u'P';
  EXPECT_EQ(textOf(mine), u"Peer");
  EXPECT_EQ(textOf(host), u"peer");
  EXPECT_EQ(mine.unshare(), units);  // the sole holder writes in place
}

TEST(StringOps, IndexOfAndLastIndexOf) {
  EXPECT_EQ(indexOf(RcWideString(u"CHN abc"), u"CHN "), 0);
  EXPECT_EQ(indexOf(RcWideString(u"xCHN "), u"CHN "), 1);
  EXPECT_EQ(indexOf(RcWideString(u"abc"), u"CHN "), -1);
  EXPECT_EQ(indexOf(RcWideString(), u'['), -1);
  EXPECT_EQ(indexOf(RcWideString(u"a[b["), u'['), 1);
  EXPECT_EQ(lastIndexOf(RcWideString(u"a[b[c"), u'['), 3);
  EXPECT_EQ(lastIndexOf(RcWideString(u"abc"), u'['), -1);
  EXPECT_EQ(indexOf(RcWideString(u"ab\0[", 4), u'['), -1);  // searches stop at the NUL
}

TEST(StringOps, Cuts) {
  const RcWideString six(u"abcdef");
  EXPECT_EQ(textOf(rightPart(six, 4)), u"cdef");
  EXPECT_EQ(rightPart(six, 6).c_str(), six.c_str());  // the whole text: a shared copy
  EXPECT_EQ(textOf(rightPart(six, 9)), u"abcdef");
  const RcWideString three(u"abc");
  EXPECT_TRUE(leftPart(three, -1).empty());
  EXPECT_TRUE(leftPart(three, 0).empty());
  EXPECT_EQ(textOf(leftPart(three, 2)), u"ab");
  EXPECT_EQ(textOf(leftPart(three, 5)), u"abc");
  EXPECT_EQ(textOf(fromIndex(three, 1)), u"bc");
  EXPECT_TRUE(fromIndex(three, 3).empty());
  EXPECT_TRUE(fromIndex(three, 7).empty());
  EXPECT_EQ(textOf(fromIndex(three, -2)), u"abc");
}

TEST(StringOps, TrimBoth) {
  struct Case {
    std::u16string text, expected;
  };
  const Case cases[] = {
      {u"   \t\u00a0", u""}, {u" two words ", u"two words"}, {u"x", u"x"}, {u"\u3000x\u2028", u"x"}, {u"", u""},
  };
  for (const Case& c : cases) {
    RcWideString s(c.text.c_str());
    trimBoth(s);
    EXPECT_EQ(textOf(s), c.expected);
    EXPECT_EQ(s.c_str()[s.length()], u'\0');
  }
}

TEST(StringOps, TrimBothCopiesASharedText) {
  const RcWideString host(u"  peer  ");
  RcWideString mine = host;
  trimBoth(mine);
  EXPECT_EQ(textOf(mine), u"peer");
  EXPECT_EQ(textOf(host), u"  peer  ");
  EXPECT_EQ(host.use_count(), 1);
}

TEST(StringOps, CharAtPrependEquals) {
  const RcWideString three(u"abc");
  EXPECT_EQ(charAt(three, 0), u'a');
  EXPECT_EQ(charAt(three, 3), u'\0');
  EXPECT_THROW(charAt(three, 4), std::out_of_range);
  EXPECT_THROW(charAt(three, -1), std::out_of_range);

  const RcWideString tag = prepend(u'\u00ab', RcWideString(u"Nuvark"));
  EXPECT_EQ(textOf(tag), u"\u00abNuvark");
  EXPECT_EQ(tag.length(), 7U);

  EXPECT_TRUE(equals(RcWideString(u"]"), u"]"));
  EXPECT_FALSE(equals(RcWideString(u"]]"), u"]"));
  EXPECT_FALSE(equals(RcWideString(), u" "));
}

}  // namespace
