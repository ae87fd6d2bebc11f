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

// NUL, each range boundary of UTF-16, a lone surrogate (kept as the unit it is) and beyond U+10FFFF.
const CodePoint kCodePoints[] = {
    {0x0, u"\uFFFD"},  // the library reads up to a NUL: none may hide the rest of a text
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

struct Escape {
  std::u32string text;
  std::u32string logged;
};

// What a peer could use to write a line of its own or steer a terminal, and what must stay.
const Escape kEscapes[] = {
    {U"plain", U"plain"},
    {U"Zo\u00EB \U0001D11E \u5C71", U"Zo\u00EB \U0001D11E \u5C71"},
    {U"a\nQuorvex: forged", U"a\\nQuorvex: forged"},
    {U"a\r\nb", U"a\\r\\nb"},
    {U"\x1B[31mred", U"\\x1B[31mred"},
    {U"tab\there", U"tab\\there"},
    {std::u32string(U"nul\0in", 6), U"nul\\x00in"},
    {U"del\x7F", U"del\\x7F"},
    {U"c1\x85\x9F", U"c1\\x85\\x9F"},
    {U"\u00A0nbsp", U"\u00A0nbsp"},  // the first character past C1 is printable
    {U"line\u2028para\u2029", U"line\\u2028para\\u2029"},
    {U"say \"hi\" \\o/", U"say \\\"hi\\\" \\\\o/"},
};

TEST(QuorvexText, LogLinesCarryNoControlCharacters) {
  for (const Escape& e : kEscapes) {
    const std::u32string logged = QuorvexText::EscapeForLog(e.text);
    EXPECT_EQ(logged, e.logged);
    for (const char32_t c : logged) {
      EXPECT_FALSE(c < 0x20 || (c >= 0x7F && c < 0xA0) || c == 0x2028 || c == 0x2029) << std::hex << c;
    }
  }
}

TEST(QuorvexText, UserHashesAreUpperCaseHexInTheSameBuffer) {
  const std::uint8_t hash[16] = {0x00, 0x01, 0x7F, 0x80, 0xAB, 0xCD, 0xEF, 0xFF, 9, 10, 11, 12, 13, 14, 15, 16};
  std::u16string out = u"an earlier, longer text of no use now";
  QuorvexText::AssignHex(out, hash, 16);
  EXPECT_EQ(out, u"00017F80ABCDEFFF090A0B0C0D0E0F10");
}

TEST(QuorvexText, SettingsAreTrimmedAndLowered) {
  EXPECT_EQ(QuorvexText::Trim(std::u16string_view(u" hard \t")), u"hard");
  EXPECT_EQ(QuorvexText::Trim(std::u16string_view(u"  ")), u"");
  EXPECT_EQ(QuorvexText::LowerAscii(std::u16string_view(u"HaRd \u00C9")), u"hard \u00C9");
}

TEST(QuorvexText, UnknownBanLabelsAreNamedWithCloseOnes) {
  using Labels = std::vector<std::u16string>;
  EXPECT_EQ(QuorvexText::UnknownLabel(Labels{u"Bad USERNAME", u"[Bionic]"}), nullptr);
  const Labels wrong{u"Bad USERNAME", u"bad username", u"Spam-Message"};
  ASSERT_NE(QuorvexText::UnknownLabel(wrong), nullptr);
  EXPECT_EQ(*QuorvexText::UnknownLabel(wrong), u"bad username");

  using Close = std::vector<std::u16string_view>;
  EXPECT_EQ(QuorvexText::CloseLabels(u"bad username"),
            (Close{u"Bad USERNAME", u"Bad Userhash", u"Bad Username Paddings"}));
  EXPECT_EQ(QuorvexText::CloseLabels(u"Community userhash"), (Close{u"Community Userhash", u"Community UserHash"}));
  EXPECT_EQ(QuorvexText::CloseLabels(u"Spam Message"), (Close{u"Spam-Message"}));
  EXPECT_EQ(QuorvexText::CloseLabels(u"nothing of the kind").size(), std::size_t{QVZ_LABEL_COUNT});
}

TEST(QuorvexText, SonameMajorVersions) {
  const std::pair<const char*, int> kNames[] = {
      {"libquorvex.so.1", 1},   {"libquorvex.so.2", 2}, {"libquorvex.so.1.0.0", 1}, {"libquorvex.so.12", 12},
      {"libquorvex.so", -1},    {"libquorvex.so.", -1}, {"libquorvex.so.x", -1},    {"", -1},
      {"libquorvex.so.1x", -1},
  };
  for (const auto& [name, major] : kNames) EXPECT_EQ(QuorvexText::SonameMajor(name), major) << name;
}

}  // namespace
