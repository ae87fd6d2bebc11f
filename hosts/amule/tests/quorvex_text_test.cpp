// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: GPL-2.0-or-later
//
// This file is part of the Quorvex host for aMule.
//
// This program is free software; you can redistribute it and/or modify it under the terms of the
// GNU General Public License as published by the Free Software Foundation; either version 2 of
// the License, or (at your option) any later version.
//
// This program is distributed in the hope that it will be useful, but WITHOUT ANY WARRANTY;
// without even the implied warranty of MERCHANTABILITY or FITNESS FOR A PARTICULAR PURPOSE. See
// the GNU General Public License for more details.
//
// You should have received a copy of the GNU General Public License along with this program; if
// not, write to the Free Software Foundation, Inc., 51 Franklin Street, Fifth Floor, Boston, MA
// 02110-1301, USA.
// The texts aMule's host module hands to the library and takes back, and its Ban= list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QuorvexText.h"

namespace {

struct CodePoint {
  std::uint32_t point;
  std::u16string units;
};

// Each range boundary of UTF-16, a lone surrogate (kept as the unit it is) and beyond U+10FFFF.
const CodePoint kCodePoints[] = {
    {0x41, u"A"},
    {0xE9, u"\u00E9"},
    {0xD7FF, u"\uD7FF"},
    {0xD800, std::u16string(1, char16_t{0xD800})},
    {0xDFFF, std::u16string(1, char16_t{0xDFFF})},
    {0xFFFF, u"\uFFFF"},
    {0x10000, u"\U00010000"},
    {0x1D11E, u"\U0001D11E"},
    {0x10FFFF, u"\U0010FFFF"},
    {0x110000, u"\uFFFD"},
    {0xFFFFFFFF, u"\uFFFD"},
};

TEST(QuorvexText, CodePointsBecomeExactUtf16) {
  for (const CodePoint& c : kCodePoints) {
    std::u16string out = u"x";
    QuorvexText::AppendUtf16(out, c.point);
    EXPECT_EQ(out, u"x" + c.units) << std::hex << c.point;
  }
}

TEST(QuorvexText, Utf16BecomesCodePointsWithPairsJoined) {
  const char16_t loneHigh[] = {u'a', 0xD834, u'b', 0};
  const char16_t loneLow[] = {0xDD1E, 0xD834, 0};
  const char16_t swapped[] = {0xDD1E, 0xD834, 0xDD1E, 0};
  EXPECT_EQ(QuorvexText::FromUtf16(u"Zo\u00EB \U0001D11E \u5C71"), U"Zo\u00EB \U0001D11E \u5C71");
  EXPECT_EQ(QuorvexText::FromUtf16(loneHigh), (std::u32string{U'a', 0xD834, U'b'}));
  EXPECT_EQ(QuorvexText::FromUtf16(loneLow), (std::u32string{0xDD1E, 0xD834}));
  EXPECT_EQ(QuorvexText::FromUtf16(swapped), (std::u32string{0xDD1E, 0x1D11E}));
  EXPECT_EQ(QuorvexText::FromUtf16(nullptr), U"");
}

TEST(QuorvexText, EveryCodePointSurvivesTheRoundTrip) {
  std::u16string text;
  std::u32string points;
  for (std::uint32_t c = 1; c <= 0x10FFFF; c += (c < 0x11000 ? 1 : 0x101)) {
    if (c >= 0xD800 && c < 0xE000) continue;  // surrogates pair up with their neighbours
    QuorvexText::AppendUtf16(text, c);
    points += static_cast<char32_t>(c);
  }
  EXPECT_EQ(QuorvexText::FromUtf16(text.c_str()), points);
}

TEST(QuorvexText, BanListsSplitAtCommas) {
  using Labels = std::vector<std::u16string>;
  EXPECT_EQ(QuorvexText::SplitLabels(u""), Labels{});
  EXPECT_EQ(QuorvexText::SplitLabels(u" , ,\t"), Labels{});
  EXPECT_EQ(QuorvexText::SplitLabels(u"Bad USERNAME"), Labels{u"Bad USERNAME"});
  EXPECT_EQ(QuorvexText::SplitLabels(u" Bad USERNAME ,[0x8d] unknown Leecher - (client version:60),\tSpam-Message,"),
            (Labels{u"Bad USERNAME", u"[0x8d] unknown Leecher - (client version:60)", u"Spam-Message"}));
}

TEST(QuorvexText, AnEmptyBanListBansEveryLabel) {
  const std::vector<std::u16string> every, some{u"Bad USERNAME", u"[Bionic]"};
  EXPECT_TRUE(QuorvexText::Bans(every, u"Spam-Message"));
  EXPECT_FALSE(QuorvexText::Bans(every, nullptr));
  EXPECT_TRUE(QuorvexText::Bans(some, u"[Bionic]"));
  EXPECT_FALSE(QuorvexText::Bans(some, u"Bad USERNAME "));
  EXPECT_FALSE(QuorvexText::Bans(some, u"bad username"));
  EXPECT_FALSE(QuorvexText::Bans(some, nullptr));
}

}  // namespace
