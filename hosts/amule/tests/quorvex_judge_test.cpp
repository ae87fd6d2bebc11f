// SPDX-FileCopyrightText: 2027 The Quorvex developers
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
// The host's checks against the real library: their order, the Ban= rule, a NUL inside a
// nickname, the mod string of the old-form info packet, an export the library lacks, and the
// pass verdicts written once.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "QuorvexJudge.h"
#include "QuorvexText.h"
#include "quorvex.h"

namespace {

QuorvexJudge::Exports everyExport() {
  QuorvexJudge::Exports e;
  e.version = &GetQVZVersion;
  e.helloTag = &QVZCheckHelloTag;
  e.infoTag = &QVZCheckInfoTag;
  e.usernameSoft = &QVZCheckUsername_Soft;
  e.usernameHard = &QVZCheckUsername_Hard;
  e.modstringSoft = &QVZCheckModstring_Soft;
  e.modstringHard = &QVZCheckModstring_Hard;
  e.nameHashMod = &QVZCheckNameAndHashAndMod;
  e.messageSpam = &QVZCheckMessageSpam;
  return e;
}

QuorvexJudge::Judge hardJudge(std::vector<std::u16string> ban = {}) {
  QuorvexJudge::Judge judge;
  judge.exports = everyExport();
  judge.hard = true;
  judge.ban = std::move(ban);
  return judge;
}

// A nickname as aMule holds it (code points), converted the way the host does.
QuorvexJudge::Peer helloOf(const std::u32string& name, const std::u16string& mod = u"") {
  QuorvexJudge::Peer peer;
  peer.hasName = true;
  for (const char32_t c : name) QuorvexText::AppendUtf16(peer.name, c);
  peer.mod = mod;
  peer.hasMod = !mod.empty();
  peer.version = u"eMule v0.50a";
  peer.hash = u"94B095154C0EB69D8C2CDC0857D76FDD";
  return peer;
}

struct Seen {
  std::vector<QuorvexJudge::Verdict> verdicts;
  void operator()(const QuorvexJudge::Verdict& v) { verdicts.push_back(v); }
};

TEST(QuorvexJudge, AFlaggedNicknameBans) {
  Seen seen;
  EXPECT_TRUE(hardJudge().Hello(helloOf(U"TUOTU leech"), seen));
  ASSERT_EQ(seen.verdicts.size(), 1U);
  EXPECT_STREQ(seen.verdicts[0].exportName, "QVZCheckUsername_Hard");
  EXPECT_EQ(std::u16string(seen.verdicts[0].label), u"Bad USERNAME");
  EXPECT_TRUE(seen.verdicts[0].bans);
}

TEST(QuorvexJudge, NothingAfterANulEscapesJudging) {
  Seen plain, hidden;
  EXPECT_FALSE(hardJudge().Hello(helloOf(U"plain"), plain));
  EXPECT_TRUE(plain.verdicts.empty());
  EXPECT_TRUE(hardJudge().Hello(helloOf(std::u32string(U"plain\0TUOTU", 11)), hidden));
  ASSERT_EQ(hidden.verdicts.size(), 1U);
  EXPECT_EQ(std::u16string(hidden.verdicts[0].label), u"Bad USERNAME");
}

TEST(QuorvexJudge, LabelsTheBanListLeavesOutAreToldAndPass) {
  Seen seen;
  const QuorvexJudge::Judge judge = hardJudge({u"Spam-Message"});
  EXPECT_FALSE(judge.Hello(helloOf(U"TUOTU leech", u"riaa"), seen));
  ASSERT_EQ(seen.verdicts.size(), 2U);  // every check ran: the nickname's and the mod string's
  EXPECT_EQ(std::u16string(seen.verdicts[0].label), u"Bad USERNAME");
  EXPECT_EQ(std::u16string(seen.verdicts[1].label), u"Bad MODSTRING");
  EXPECT_FALSE(seen.verdicts[0].bans || seen.verdicts[1].bans);
}

// Two hello tags with different labels, found in the library itself.
std::vector<std::int32_t> twoLabelledTags() {
  std::vector<std::int32_t> tags;
  const char16_t* first = nullptr;
  for (std::int32_t tag = 0; tag < 0x10000 && tags.size() < 2; ++tag) {
    const char16_t* label = QVZCheckHelloTag(tag);
    if (label != nullptr && label != first) {
      tags.push_back(tag);
      first = label;
    }
  }
  return tags;
}

TEST(QuorvexJudge, TagsGiveTheFirstBanningLabelElseTheFirst) {
  const std::vector<std::int32_t> tags = twoLabelledTags();
  ASSERT_EQ(tags.size(), 2U);
  const std::u16string second = QVZCheckHelloTag(tags[1]);
  QuorvexJudge::Peer peer;  // no nickname: the tags and the (empty) mod string alone
  peer.tags = {7, tags[0], tags[1]};

  Seen banning, passing;
  EXPECT_TRUE(hardJudge({second}).Hello(peer, banning));
  ASSERT_EQ(banning.verdicts.size(), 1U);
  EXPECT_EQ(std::u16string(banning.verdicts[0].label), second);

  EXPECT_FALSE(hardJudge({u"Spam-Message"}).Hello(peer, passing));
  ASSERT_EQ(passing.verdicts.size(), 1U);
  EXPECT_EQ(passing.verdicts[0].label, QVZCheckHelloTag(tags[0]));
}

TEST(QuorvexJudge, TheOldInfoPacketsModStringIsJudged) {
  QuorvexJudge::Peer info;
  info.hasMod = true;
  info.mod = u"riaa";
  info.version = u"eMule v0.50a";
  Seen seen;
  EXPECT_TRUE(hardJudge().Info(info, seen));
  ASSERT_EQ(seen.verdicts.size(), 1U);
  EXPECT_STREQ(seen.verdicts[0].exportName, "QVZCheckModstring_Hard");

  info.hasMod = false;  // an info packet without the tag: nothing to judge but its tags
  Seen none;
  EXPECT_FALSE(hardJudge().Info(info, none));
  EXPECT_TRUE(none.verdicts.empty());
}

TEST(QuorvexJudge, AMissingExportLeavesOutItsCheckAlone) {
  QuorvexJudge::Judge judge = hardJudge();
  judge.exports.usernameHard = nullptr;
  Seen seen;
  EXPECT_TRUE(judge.Hello(helloOf(U"TUOTU leech", u"riaa"), seen));
  ASSERT_EQ(seen.verdicts.size(), 1U);
  EXPECT_STREQ(seen.verdicts[0].exportName, "QVZCheckModstring_Hard");

  judge.exports = {};
  Seen nothing;
  EXPECT_FALSE(judge.Hello(helloOf(U"TUOTU leech", u"riaa"), nothing));
  EXPECT_FALSE(judge.Message(u"anything", nothing));
  EXPECT_TRUE(nothing.verdicts.empty());
}

TEST(QuorvexJudge, PassVerdictsAreWrittenOncePerPeerAndLabel) {
  QuorvexJudge::Written written;
  const std::u16string hash = u"94B095154C0EB69D8C2CDC0857D76FDD";
  EXPECT_TRUE(written.First(0x0A000004, hash, u"Bad USERNAME"));
  EXPECT_FALSE(written.First(0x0A000004, hash, u"Bad USERNAME"));
  EXPECT_TRUE(written.First(0x0A000004, hash, u"Bad MODSTRING"));
  EXPECT_TRUE(written.First(0x0A000005, hash, u"Bad USERNAME"));
  // Bounded: the oldest is forgotten once kKept others came after it.
  for (std::uint32_t i = 0; i < QuorvexJudge::Written::kKept; ++i) written.First(i, u"", u"Spam-Message");
  EXPECT_TRUE(written.First(0x0A000004, hash, u"Bad USERNAME"));
}

}  // namespace
