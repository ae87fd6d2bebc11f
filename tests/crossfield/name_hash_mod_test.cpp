// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// The name, hash and mod classifier: the hex-token shape, every check in order, the lists row by
// row, and calls that allocate nothing once the mod names exist.
#include "crossfield/name_hash_mod.h"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <string_view>

#include "crossfield/mod_tag_table.h"
#include "crossfield/name_hash_mod_lists.h"
#include "rules/host_names.h"
#include "rules/labels.h"
#include "support/alloc_hook.h"
#include "support/text_helpers.h"

namespace {

using namespace std::literals;
using quorvex::RcWideString;
using quorvex::Verdict;
using quorvex::crossfield::explainNameHashMod;
using quorvex::crossfield::isHexToken;
namespace labels = quorvex::labels;
namespace lists = quorvex::crossfield::lists;

std::string show(std::u16string_view text) { return quorvex::testing::narrow(text); }
std::string show(const char16_t* label) {
  return label == nullptr ? "null" : '"' + show(std::u16string_view(label)) + '"';
}

RcWideString make(std::u16string_view text) { return RcWideString(text.data(), text.size()); }

Verdict judge(std::u16string_view name, std::u16string_view hash, std::u16string_view mod) {
  return explainNameHashMod(make(name), make(hash), make(mod));
}

constexpr std::u16string_view kPlainHash = u"0123456789ABCDEF0123456789ABCDEF";
constexpr std::u16string_view kCommunityHash = u"154CE646120E96CC798C439A20D26F8D";
constexpr std::u16string_view kSecondListHash = u"CB42F563EE0EA7907395420CAC146FF5";
constexpr std::u16string_view kCounterfeitName = u"[CHN][VeryCD]yourname";

struct Case {
  std::u16string_view name;
  std::u16string_view mod;
  const char16_t* label;  // null: no verdict
  std::string_view list;  // the list or step that decided; empty when none did
  std::u16string_view hash = kPlainHash;
};

void expectCases(std::span<const Case> cases) {
  for (const Case& c : cases) {
    const Verdict v = judge(c.name, c.hash, c.mod);
    EXPECT_EQ(v.label, c.label) << "name " << show(c.name) << ", mod " << show(c.mod) << ", hash " << show(c.hash)
                                << ": got " << show(v.label) << " from '" << v.reason.list << "', expected "
                                << show(c.label);
    EXPECT_EQ(v.reason.list, c.list) << "name " << show(c.name) << ", mod " << show(c.mod);
  }
}

TEST(NameHashMod, HexToken) {
  const struct {
    std::u16string_view text;
    bool hex;
  } cases[] = {
      {u"1a2b3", true},
      {u"1A2B3", true},
      {u"abcd1", true},
      {u"0000a", true},                        // five units, the lower bound
      {u"1a2B3", false},                       // mixed case
      {u"12345", false},                       // no letter
      {u"abcde", false},                       // no digit
      {u"ABCDEF", false},                      // no digit
      {u"1abc", false},                        // four units
      {u"", false},                            //
      {u"12 AB", false},                       // a space
      {u"000000000000000000000000A", true},    // 25 units, the upper bound
      {u"0000000000000000000000000A", false},  // 26 units
      {u"1a2b/", false},                       // the neighbours of the three ranges
      {u"1a2b:", false},                       //
      {u"1A2B@", false},                       //
      {u"1A2BG", false},                       //
      {u"1a2b`", false},                       //
      {u"1a2bg", false},                       //
      {u"\uFF11a2b3", false},                  // a full-width digit one
      {u"\u00B2a2b3", false},                  // superscript two, a digit to the character classes
      {u"\uFF21\uFF22123", false},             // full-width A and B
      {u"12ab\0"sv, false},                    // a NUL inside the text counts as a unit
      {u"12ab\0"
       "5"sv,
       false},  //
  };
  for (const auto& c : cases) EXPECT_EQ(isHexToken(c.text), c.hex) << show(c.text);
}

// The steps up to the hand-over, each with its boundaries and its order against the others.
TEST(NameHashMod, FirstChecksInOrder) {
  const std::u16string tlh = std::u16string(quorvex::hosts::kCommunityPrefix) + u"1.23]";
  const std::u16string tlhNoPunct = std::u16string(quorvex::hosts::kCommunityPrefix) + u"1234]";
  const std::u16string tlhLaterBracket = std::u16string(quorvex::hosts::kCommunityPrefix) + u"ab[1.23]";
  const std::u16string notTlh = u"x" + tlh;
  const std::u16string lowerCommunity = u"154ce646120e96cc798c439a20d26f8d";
  const Case cases[] = {
      // Empty name or hash: nothing else is looked at.
      {u"", u"abc", nullptr, "empty arguments"},
      {kCounterfeitName, u"VeryCD 071107", nullptr, "empty arguments", u""},
      {u"", u"", nullptr, "empty arguments", u""},
      {u"peer ", u"", nullptr, "empty arguments", u""},
      // Counterfeit build, before the hash lists.
      {kCounterfeitName, u"VeryCD 071107", labels::FakeVeryCD, "counterfeit build"},
      {u"x[CHN][VeryCD]yournamex", u"zKavo VeryCD 080307 +", labels::FakeVeryCD, "counterfeit build"},
      {kCounterfeitName, u"VeryCD 080307", labels::FakeVeryCD, "counterfeit build", kCommunityHash},
      {u"[chn][verycd]yourname", u"VeryCD 071107", nullptr, ""},
      {kCounterfeitName, u"verycd 071107", nullptr, ""},
      {kCounterfeitName, u"VeryCD 071108", nullptr, ""},
      {u"peer", u"VeryCD 071107", nullptr, ""},
      // Hash lists: whole text, ASCII letters folded, searched up to the first NUL.
      {u"peer", u"", labels::CommunityUserhash, "community hashes", kCommunityHash},
      {u"peer", u"abc", labels::CommunityUserhash, "community hashes", lowerCommunity},
      {u"peer", u"", labels::CommunityUserhash, "community hashes", u"154CE646120E96CC798C439A20D26F8D\0zz"sv},
      {u"peer", u"", nullptr, "", u"154CE646120E96CC798C439A20D26F8D "},
      {u"peer", u"", nullptr, "", u"154CE646120E96CC798C439A20D26F8"},
      {u"peer", u"", labels::CorruptUserhash, "corrupt hashes", u"00000000000e00000000000000006f00"},
      {u"peer", u"", labels::BadUserhash, "bad hash", u"da1ceee05b0e5319b3b48caed24c6f4a"},
      // A trailing plain space with an empty mod string.
      {u"peer ", u"", labels::AEdit, "empty mod string"},
      {u" ", u"", labels::AEdit, "empty mod string"},
      {u"peer\t", u"", nullptr, ""},
      {u"peer\u00A0", u"", nullptr, ""},
      {u"peer ", u"abc", nullptr, ""},
      // Hexadecimal mod string, before the bracket tail and the ten-unit rule.
      {u"peer[SE]x/]", u"4F3A2B1C0D", labels::HexModstring, "hex mod string"},
      {u"peer[A1B2C3]", u"1a2b3", labels::HexModstring, "hex mod string"},
      {u"peer", u"1a2B3", nullptr, ""},
      // Bracket tail: a hex code.
      {u"peer[A1B2C3]", u"abc", labels::HexCodeAddon, "bracket tail"},
      {u"peer[A1B2C3]", u"", labels::HexCodeAddon, "bracket tail"},
      {u"[1234a]", u"", labels::HexCodeAddon, "bracket tail"},      // seven units
      {u"x[a][1234a]", u"", labels::HexCodeAddon, "bracket tail"},  // the last '[' counts
      {u"peer[A1b2C3]", u"abc", nullptr, ""},
      {u"peer[A1B2]", u"abc", nullptr, ""},
      {u"peer[A1B2C3] ", u"abc", nullptr, ""},  // must end with ']'
      {u"peerA1B2C3]", u"", nullptr, ""},       // no '['
      // Bracket tail: a version in '[' four units ']' at the very end.
      {u"peer[1.23]", u"", labels::GhostMod, "bracket tail"},
      {u"[1.23]", u"", nullptr, ""},                                // six units
      {u"x[1.23]", u"", labels::GhostMod, "bracket tail"},          // seven units
      {u"peer[1\u00012a]", u"", labels::GhostMod, "bracket tail"},  // a control unit
      {u"peer[12\u00B23]", u"", labels::GhostMod, "bracket tail"},  // superscript two is punctuation
      {u"peer[1234]", u"", nullptr, ""},                            // no punctuation
      {u"peer[1.234]", u"", nullptr, ""},                           // '[' at length - 7
      {u"peer[1.2]", u"", nullptr, ""},                             // '[' at length - 5
      {u"[x]peer[1.23]", u"", nullptr, ""},                         // two '['
      {u"peer[1.23]", u"x", nullptr, ""},
      {tlh, u"abc", labels::TlhCommunity, "bracket tail"},
      {tlh, u"", labels::GhostMod, "bracket tail"},  // the prefix holds the only '['
      {tlhNoPunct, u"abc", nullptr, ""},
      {tlhLaterBracket, u"abc", nullptr, ""},
      {notTlh, u"abc", nullptr, ""},
      {u"Silver Surfer User[1.23]", u"abc", labels::FakeSilverSurfer, "bracket tail"},
      {u"Silver Surfer User[1.23]", u"silver", labels::FakeSilverSurfer, "bracket tail"},
      {u"Silver Surfer User[1.23]", u"Silver Surfer 2.0", nullptr, ""},
      {u"Silver Surfer User[1.23]", u"", labels::GhostMod, "bracket tail"},
      {u"Silver Surfer User[x][1.23]", u"", labels::FakeSilverSurfer, "bracket tail"},  // two '['
      {u"silver surfer user[1.23]", u"abc", nullptr, ""},
      {u"xSilver Surfer User[1.23]", u"abc", nullptr, ""},
      {u"Silver Surfer User[1234]", u"abc", nullptr, ""},
      // Ten-unit mod string with "[SE]" in the name and "/]" in its last four units.
      {u"peer[SE]x/]", u"abcdefghij", labels::MysteryModString, "mystery mod string"},
      {u"[SE]/]", u"abcdefghij", labels::MysteryModString, "mystery mod string"},
      {u"peer[SE]x/]", u"abcdefghi", nullptr, ""},
      {u"peer[SE]x/]", u"abcdefghijk", nullptr, ""},
      {u"peer[SE]/]xxx", u"abcdefghij", nullptr, ""},  // "/]" before the last four units
      {u"peer[se]x/]", u"abcdefghij", nullptr, ""},
      {u"peer[SE]/\0]"sv, u"abcdefghij", nullptr, ""},  // the NUL ends the last four units' text
      {u"peer[SE]x/]", u"abcd\0fghij"sv, labels::MysteryModString, "mystery mod string"},  // length counts
      // An empty mod string ends here, before the closing checks.
      {u"peer \u00ABScarAngel\u00BB", u"", nullptr, ""},
      {u"a\u00ABWXYZ\u00BB123456\u00BB", u"", nullptr, ""},
      {kCounterfeitName, u"", nullptr, ""},
      {u"peer", u"", nullptr, "", kSecondListHash},
  };
  expectCases(cases);
}

TEST(NameHashMod, ClosingChecksInOrder) {
  const Case cases[] = {
      // Theft: the mod string names a mod at its threshold, compared in single precision.
      {u"peer", u"Nuvark 4.4", labels::ModStringThief, "mod-tag theft"},
      {u"peer", u"Nuvark 4.3", nullptr, ""},
      {u"peer", u"Nuvark 4.41", labels::ModStringThief, "mod-tag theft"},
      {u"peer", u"Nuvark 14.4", labels::ModStringThief, "mod-tag theft"},
      {u"peer", u"RaJiL 2.2", labels::ModStringThief, "mod-tag theft"},
      {u"peer", u"RaJiL 2.1", nullptr, ""},
      {u"peer", u"ScarAngel 2.5", labels::ModStringThief, "mod-tag theft"},
      {u"peer", u"ScarAngel 2.49", nullptr, ""},
      {u"peer", u"Mephisto 1.5", labels::ModStringThief, "mod-tag theft"},
      {u"peer", u"StullzKavo 5.9", nullptr, ""},
      {u"peer", u"DreaMule 3.0", labels::ModStringThief, "mod-tag theft"},
      {u"peer", u"MorphXT 9.7", labels::ModStringThief, "mod-tag theft"},
      {u"peer", u"MorphXT 9.70", labels::ModStringThief, "mod-tag theft"},
      {u"peer", u"MorphXT 9.69", nullptr, ""},
      {u"peer", u"MorphXT 9.8", nullptr, ""},
      {u"peer", u"MorphXT v9.7", nullptr, ""},  // the last four units 'v9.7' read 0
      {u"peer", u"MorphXT 10.0", labels::ModStringThief, "mod-tag theft"},
      {u"peer", u"MorphXT 10.1", labels::ModStringThief, "mod-tag theft"},
      {u"peer", u"EastShare 12.9", nullptr, ""},
      {u"peer", u"EastShare 13.0", labels::ModStringThief, "mod-tag theft"},
      {u"peer", u"EastShare 9.7", labels::ModStringThief, "mod-tag theft"},
      {u"peer", u"X-Mod beta", labels::ModStringThief, "mod-tag theft"},
      {u"peer", u"X-Mod -1.0", labels::ModStringThief, "mod-tag theft"},
      {u"peer", u"X-Mod", labels::ModStringThief, "mod-tag theft"},
      {u"peer", u"scarangel 3.0", nullptr, ""},  // case-sensitive
      {u"peer", u"xmorphxt 10.0", nullptr, ""},
      // Theft: the nickname wears the tag, the mod string does not name the mod.
      {u"peer \u00ABScarAngel\u00BB", u"foo", labels::ModStringThief, "mod-tag theft"},
      {u"peer \u00ABScarAngel", u"foo", labels::ModStringThief, "mod-tag theft"},
      {u"peer \u00AB\u00ABScarAngel", u"foo", labels::ModStringThief, "mod-tag theft"},
      {u"peer \u00ABScarAngel\u00BB", u"ScarAngel 3.0", nullptr, ""},  // both hold
      {u"peer \u00ABNuvark\u00BB", u"Nuvark 4.4", nullptr, ""},
      {u"peer ScarAngel", u"foo", nullptr, ""},  // the name without the tag is no tag
      {u"peer \u00BBScarAngel", u"foo", nullptr, ""},
      {u"peer \u00AB ScarAngel", u"foo", nullptr, ""},
      {u"peer \u00ABscarangel", u"foo", nullptr, ""},  // case-sensitive
      {u"peer \u00ABScarAngel", u"scarangel", labels::ModStringThief, "mod-tag theft"},
      // Paddings: f >= 6, l - f >= 6, a « at f - 5 or at l - 5.
      {u"a\u00ABWXYZ\u00BB123456\u00BB", u"abc", labels::BadUsernamePaddings, "paddings"},
      {u"\u00ABWXYZ\u00BB123456\u00BB", u"abc", nullptr, ""},
      {u"abcde\u00ABWXYZ\u00BB12345\u00BB", u"abc", labels::BadUsernamePaddings, "paddings"},
      {u"abcde\u00ABWXYZ\u00BB1234\u00BB", u"abc", nullptr, ""},
      {u"abcdef\u00BB12345\u00ABWXYZ\u00BB", u"abc", labels::BadUsernamePaddings, "paddings"},
      {u"abcdef\u00ABWXYZ\u00BB", u"abc", nullptr, ""},    // a single »
      {u"abcdef\u00BB123456\u00BB", u"abc", nullptr, ""},  // no « at either place
      // Second counterfeit build.
      {kCounterfeitName, u"VeryCD 080126", labels::FakeVeryCD, "second counterfeit build"},
      {u"[CHN][VeryCD]yourName", u"VeryCD 080126", nullptr, ""},
      // Second community list: its own label, and only with a mod string.
      {u"peer", u"abc", labels::CommunityUserHash, "second community hashes", kSecondListHash},
      {u"peer", u"abc", labels::CommunityUserHash, "second community hashes", u"cb42f563ee0ea7907395420cac146ff5"},
      {u"peer", u"", nullptr, "", kSecondListHash},
      {u"peer", u"abc", nullptr, ""},
      // Order: the first checks before these, and these among themselves.
      {u"peer[SE]x/]", u"X-Mod 1234", labels::MysteryModString, "mystery mod string"},
      {u"peer[1.23]", u"X-Mod", labels::ModStringThief, "mod-tag theft"},
      {u"\u00ABMorphXT\u00BB", u"Nuvark 1.0", labels::ModStringThief, "mod-tag theft"},
      {u"a\u00ABWXYZ\u00BB123456\u00BB", u"X-Mod 1.0", labels::ModStringThief, "mod-tag theft"},
      {u"a\u00ABWXYZ\u00BB123456\u00BB[CHN][VeryCD]yourname", u"VeryCD 080126", labels::BadUsernamePaddings,
       "paddings"},
      {kCounterfeitName, u"VeryCD 080126", labels::FakeVeryCD, "second counterfeit build", kSecondListHash},
      {u"a\u00ABWXYZ\u00BB123456\u00BB", u"abc", labels::BadUsernamePaddings, "paddings", kSecondListHash},
  };
  expectCases(cases);
}

// Which entry of the theft table decided, and in which direction.
TEST(NameHashMod, TheftNamesItsEntry) {
  const struct {
    std::u16string_view name;
    std::u16string_view mod;
    std::size_t entry;
    std::string_view test;
  } cases[] = {
      {u"peer", u"Nuvark 4.4", 1, "mod name without tag"},
      {u"peer", u"RaJiL 2.2", 9, "mod name without tag"},
      {u"peer", u"X-Mod beta", 8, "mod name without tag"},
      {u"\u00ABMorphXT\u00BB", u"Nuvark 1.0", 4, "tag without mod name"},
      {u"\u00ABRaJiL\u00BB\u00ABNuvark", u"abc", 1, "tag without mod name"},  // table order, not name order
  };
  for (const auto& c : cases) {
    const Verdict v = judge(c.name, kPlainHash, c.mod);
    EXPECT_EQ(v.label, labels::ModStringThief) << show(c.name) << " / " << show(c.mod);
    EXPECT_EQ(v.reason.position, c.entry) << show(c.name) << " / " << show(c.mod);
    EXPECT_EQ(v.reason.test, c.test) << show(c.name) << " / " << show(c.mod);
  }
  // Every entry, both ways: its own tag is caught, and its name at its threshold is.
  for (std::size_t i = 0; i < lists::kModTagCount; ++i) {
    const std::u16string modName(lists::kModTags[i].name);
    const Verdict byTag = judge(u"peer \u00AB" + modName, kPlainHash, u"abc");
    EXPECT_EQ(byTag.reason.position, i + 1) << show(modName);
    const Verdict byName = judge(u"peer", kPlainHash, modName + u" 9.7");
    EXPECT_EQ(byName.reason.position, i + 1) << show(modName);
    EXPECT_EQ(byName.label, labels::ModStringThief) << show(modName);
  }
}

// Each row of each list is reached, with its 1-based place.
TEST(NameHashMod, HashListsRowByRow) {
  const struct {
    std::span<const quorvex::rules::Rule> list;
    std::string_view name;
    const char16_t* label;
  } tables[] = {
      {lists::kCommunityHashes, "community hashes", labels::CommunityUserhash},
      {lists::kCorruptHashes, "corrupt hashes", labels::CorruptUserhash},
      {lists::kBadHashes, "bad hash", labels::BadUserhash},
      {lists::kSecondCommunityHashes, "second community hashes", labels::CommunityUserHash},
  };
  for (const auto& l : tables) {
    for (std::size_t i = 0; i < l.list.size(); ++i) {
      const std::u16string_view listed = l.list[i].first.tests[0].pattern;
      std::u16string lower(listed);
      for (char16_t& u : lower) {
        if (u >= u'A' && u <= u'Z') u = static_cast<char16_t>(u + 0x20);
      }
      for (const std::u16string_view hash : {listed, std::u16string_view(lower)}) {
        const Verdict v = judge(u"peer", hash, u"abc");
        EXPECT_EQ(v.label, l.label) << l.name << " row " << i + 1 << ": " << show(hash);
        EXPECT_EQ(v.reason.list, l.name);
        EXPECT_EQ(v.reason.position, i + 1);
      }
    }
  }
  EXPECT_EQ(std::size(lists::kCommunityHashes), 10U);
  EXPECT_EQ(std::size(lists::kSecondCommunityHashes), 14U);
}

TEST(NameHashMod, NoAllocationOnceTheModNamesExist) {
  quorvex::crossfield::modTagNames();
  ASSERT_TRUE(quorvex::crossfield::modTagTableBuilt());
  const std::u16string tlh = std::u16string(quorvex::hosts::kCommunityPrefix) + u"1.23]";
  const struct {
    std::u16string_view name;
    std::u16string_view hash;
    std::u16string_view mod;
  } calls[] = {
      {u"", kPlainHash, u"abc"},
      {kCounterfeitName, kPlainHash, u"VeryCD 071107"},
      {u"peer", kCommunityHash, u""},
      {u"peer ", kPlainHash, u""},
      {u"peer", kPlainHash, u"4F3A2B1C0D"},
      {u"peer[A1B2C3]", kPlainHash, u"abc"},
      {tlh, kPlainHash, u"abc"},
      {u"peer[1.23]", kPlainHash, u""},
      {u"Silver Surfer User[1.23]", kPlainHash, u"abc"},
      {u"peer[SE]x/]", kPlainHash, u"abcdefghij"},
      {u"peer", kPlainHash, u"MorphXT 9.70"},
      {u"peer \u00ABScarAngel\u00BB", kPlainHash, u"foo"},
      {u"a\u00ABWXYZ\u00BB123456\u00BB", kPlainHash, u"abc"},
      {kCounterfeitName, kPlainHash, u"VeryCD 080126"},
      {u"peer", kSecondListHash, u"abc"},
      {u"peer", kPlainHash, u"abc"},
  };
  for (const auto& c : calls) {
    const RcWideString name = make(c.name);
    const RcWideString hash = make(c.hash);
    const RcWideString mod = make(c.mod);
    quorvex::testing::AllocationPlan count;
    const Verdict v = explainNameHashMod(name, hash, mod);
    EXPECT_EQ(count.allocations(), 0U) << show(c.name) << " / " << show(c.mod) << " -> " << show(v.label);
  }
}

}  // namespace
