// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// The name, hash and mod export as a host calls it: on every path, the copy of the nickname that
// the host hands over is released, and the borrowed hash and mod string are left as they were.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "quorvex.h"
#include "rules/host_names.h"  // header-only data: the placeholder value of the community prefix

namespace {

using quorvex::RcWideString;

std::u16string textOf(const char16_t* label) { return label == nullptr ? u"(null)" : std::u16string(label); }

std::string ascii(std::u16string_view text) {
  std::string out;
  for (const char16_t u : text) out += u < 0x80 ? static_cast<char>(u) : '?';
  return out;
}

struct Call {
  const char16_t* name;
  const char16_t* hash;
  const char16_t* mod;
  const char16_t* label;  // the expected label text; null for no verdict
};

// One call for each label of the export, the early nulls and the nulls at the end of each half.
constexpr Call kCalls[] = {
    {u"", u"0123456789ABCDEF0123456789ABCDEF", u"abc", nullptr},
    {u"peer", u"", u"abc", nullptr},
    {u"", u"", u"", nullptr},
    {u"[CHN][VeryCD]yourname", u"0123456789ABCDEF0123456789ABCDEF", u"VeryCD 071107", u"Fake VeryCD"},
    {u"peer", u"154ce646120e96cc798c439a20d26f8d", u"", u"Community Userhash"},
    {u"peer", u"FE000000000E00000000000000006F00", u"abc", u"Corrupt Userhash"},
    {u"peer", u"DA1CEEE05B0E5319B3B48CAED24C6F4A", u"abc", u"Bad Userhash"},
    {u"peer ", u"0123456789ABCDEF0123456789ABCDEF", u"", u"AEdit"},
    {u"peer", u"0123456789ABCDEF0123456789ABCDEF", u"4F3A2B1C0D", u"Hex-Modstring"},
    {u"peer[A1B2C3]", u"0123456789ABCDEF0123456789ABCDEF", u"abc", u"Hex-Code-Addon"},
    {u"peer[1.23]", u"0123456789ABCDEF0123456789ABCDEF", u"", u"GhostMod"},
    {u"Silver Surfer User[1.23]", u"0123456789ABCDEF0123456789ABCDEF", u"abc", u"Fake Silver Surfer"},
    {u"peer[SE]x/]", u"0123456789ABCDEF0123456789ABCDEF", u"abcdefghij", u"Mystery ModString"},
    {u"peer", u"0123456789ABCDEF0123456789ABCDEF", u"", nullptr},
    {u"peer", u"0123456789ABCDEF0123456789ABCDEF", u"MorphXT 9.70", u"ModString Thief"},
    {u"peer \u00ABScarAngel\u00BB", u"0123456789ABCDEF0123456789ABCDEF", u"foo", u"ModString Thief"},
    {u"a\u00ABWXYZ\u00BB123456\u00BB", u"0123456789ABCDEF0123456789ABCDEF", u"abc", u"Bad Username Paddings"},
    {u"[CHN][VeryCD]yourname", u"0123456789ABCDEF0123456789ABCDEF", u"VeryCD 080126", u"Fake VeryCD"},
    {u"peer", u"CB42F563EE0EA7907395420CAC146FF5", u"abc", u"Community UserHash"},
    {u"peer", u"0123456789ABCDEF0123456789ABCDEF", u"abc", nullptr},
};

TEST(NameHashModBoundary, EveryPathReleasesTheNameAndLeavesTheRest) {
  const std::u16string tlh = std::u16string(quorvex::hosts::kCommunityPrefix) + u"1.23]";
  std::vector<Call> calls(std::begin(kCalls), std::end(kCalls));
  calls.push_back({tlh.c_str(), u"0123456789ABCDEF0123456789ABCDEF", u"abc", u"TLH Community"});
  for (const Call& c : calls) {
    const RcWideString name(c.name);
    const RcWideString hash(c.hash);
    const RcWideString mod(c.mod);
    const RcWideString hashHeld = hash;  // shared texts must stay shared, not be released or changed
    const long nameRefs = name.use_count();
    const long hashRefs = hash.use_count();
    const long modRefs = mod.use_count();

    const char16_t* label = QVZCheckNameAndHashAndMod(name, hash, mod);

    const std::string what = ascii(c.name) + " / " + ascii(c.hash) + " / " + ascii(c.mod);
    EXPECT_EQ(textOf(label), textOf(c.label)) << what;
    EXPECT_EQ(name.use_count(), nameRefs) << what;
    EXPECT_EQ(hash.use_count(), hashRefs) << what;
    EXPECT_EQ(mod.use_count(), modRefs) << what;
    EXPECT_EQ(std::u16string(name.c_str()), c.name) << what;
    EXPECT_EQ(std::u16string(hash.c_str()), c.hash) << what;
    EXPECT_EQ(std::u16string(mod.c_str()), c.mod) << what;
    EXPECT_EQ(hash.c_str(), hashHeld.c_str()) << what;
  }
}

// The nickname's text may be the very one the host also passes as the mod string.
TEST(NameHashModBoundary, NameSharedWithTheModString) {
  const RcWideString shared(u"peer \u00ABScarAngel\u00BB");
  const RcWideString hash(u"0123456789ABCDEF0123456789ABCDEF");
  EXPECT_EQ(QVZCheckNameAndHashAndMod(shared, hash, shared), nullptr);  // the tag and the name agree
  EXPECT_EQ(shared.use_count(), 1);
  EXPECT_EQ(hash.use_count(), 1);
}

// Labels are static: the same text gives the same pointer on every path and call.
TEST(NameHashModBoundary, LabelsAreStatic) {
  const RcWideString hash(u"0123456789ABCDEF0123456789ABCDEF");
  const char16_t* first =
      QVZCheckNameAndHashAndMod(RcWideString(u"[CHN][VeryCD]yourname"), hash, RcWideString(u"VeryCD 071107"));
  const char16_t* second =
      QVZCheckNameAndHashAndMod(RcWideString(u"[CHN][VeryCD]yourname"), hash, RcWideString(u"VeryCD 080126"));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, second);
  const char16_t* lower = QVZCheckNameAndHashAndMod(
      RcWideString(u"peer"), RcWideString(u"154CE646120E96CC798C439A20D26F8D"), RcWideString(u""));
  const char16_t* upper = QVZCheckNameAndHashAndMod(
      RcWideString(u"peer"), RcWideString(u"CB42F563EE0EA7907395420CAC146FF5"), RcWideString(u"abc"));
  ASSERT_NE(lower, nullptr);
  ASSERT_NE(upper, nullptr);
  EXPECT_NE(lower, upper);
  EXPECT_EQ(std::u16string(lower), u"Community Userhash");
  EXPECT_EQ(std::u16string(upper), u"Community UserHash");
}

}  // namespace
