// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// The one-pass name, hash and mod classifier against the reference evaluator: the same label on
// the case tables' texts as nicknames and mod strings in every pairing, on every listed hash in
// both cases, on near misses of every pattern and mod tag, and on random strings of fragments.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "crossfield/name_hash_mod.h"
#include "names/table_inputs.h"
#include "rules/host_names.h"
#include "support/near_misses.h"
#include "support/text_helpers.h"

namespace {

using namespace quorvex;
namespace qt = quorvex::testing;

RcWideString make(std::u16string_view text) { return RcWideString(text.data(), text.size()); }

bool agree(std::u16string_view name, std::u16string_view hash, std::u16string_view mod) {
  const RcWideString n = make(name), h = make(hash), m = make(mod);
  const char16_t* want = crossfield::explainNameHashMod(n, h, m).label;
  const char16_t* got = crossfield::classifyNameHashMod(n, h, m);
  EXPECT_EQ(got, want) << "name '" << quorvex::testing::narrow(name) << "' hash '" << quorvex::testing::narrow(hash)
                       << "' mod '" << quorvex::testing::narrow(mod) << "'";
  return got == want;
}

constexpr std::u16string_view kPlainHash = u"0123456789ABCDEF0123456789ABCDEF";

// Every listed hash as listed, in lower case, and one unit short; an ordinary and an empty one.
std::vector<std::u16string> hashes() {
  std::vector<std::u16string> out = {std::u16string(kPlainHash), u"", u"x"};
  for (const std::u16string& p : qt::patternsOfExport("QVZCheckNameAndHashAndMod")) {
    if (p.size() != 32) continue;
    out.push_back(p);
    std::u16string lower = p;
    for (char16_t& u : lower) u = qt::otherCase(u);
    out.push_back(lower);
    out.push_back(p.substr(1));
  }
  return out;
}

// Nickname and mod-string pieces: the lists' patterns, the mod tags and names with versions,
// and the shapes of the structural checks.
std::vector<std::u16string> pieces() {
  std::vector<std::u16string> out;
  for (const std::u16string& p : qt::patternsOfExport("QVZCheckNameAndHashAndMod")) {
    if (p.size() != 32) out.push_back(p);
  }
  for (const char16_t* mod : {u"Nuvark", u"ScarAngel", u"Mephisto", u"MorphXT", u"EastShare", u"StullzKavo",
                              u"DreaMule", u"X-Mod", u"RaJiL"}) {
    out.push_back(u"\u00AB" + std::u16string(mod) + u"\u00BB");
    for (const char16_t* version : {u" 4.4", u" 9.7", u" 9.70", u" 13.0", u" 2.2", u" 0.1", u" v9.7", u" 10.1"}) {
      out.push_back(mod + std::u16string(version));
    }
  }
  for (const char16_t* shape : {u"[1.23]", u"[A1B2C3]", u"[a1b2c3]", u"[A1b2]", u"[12 4]", u"\u00AB", u"\u00BB",
                                u"[SE]", u"x/]", u"Silver Surfer User", u"Silver", u"4F3A2B1C0D", u" ", u"]"}) {
    out.emplace_back(shape);
  }
  out.emplace_back(hosts::kCommunityPrefix);
  return out;
}

TEST(NameHashModFast, AgreesOnTableCases) {
  std::vector<std::u16string_view> texts(std::begin(qt::kNameTableInputs), std::end(qt::kNameTableInputs));
  texts.insert(texts.end(), std::begin(qt::kOtherTableInputs), std::end(qt::kOtherTableInputs));
  for (const std::u16string_view name : texts) {
    for (const std::u16string_view mod : texts) ASSERT_TRUE(agree(name, kPlainHash, mod));
  }
  for (const std::u16string& hash : hashes()) {
    for (const std::u16string_view text : texts) {
      ASSERT_TRUE(agree(text, hash, u"abc"));
      ASSERT_TRUE(agree(text, hash, u""));
      ASSERT_TRUE(agree(u"peer", hash, text));
    }
  }
}

TEST(NameHashModFast, AgreesOnNearMisses) {
  const std::vector<std::u16string> all = pieces();
  const std::u16string_view others[] = {u"",
                                        u"peer",
                                        u"abc",
                                        u"[CHN][VeryCD]yourname",
                                        u"VeryCD 080126",
                                        u"VeryCD 071107",
                                        u"Nuvark 4.4",
                                        u"peer \u00ABNuvark\u00BB"};
  for (const std::u16string& piece : all) {
    for (const std::u16string& near : qt::variantsOf(piece)) {
      for (const std::u16string_view other : others) {
        ASSERT_TRUE(agree(near, kPlainHash, other));
        ASSERT_TRUE(agree(other, kPlainHash, near));
      }
    }
  }
}

TEST(NameHashModFast, AgreesOnRandomFragments) {
  const std::vector<std::u16string> hashList = hashes();
  qt::NearMisses names(pieces(), 50), mods(pieces(), 51);
  for (int round = 0; round < 30000; ++round) {
    const std::u16string& hash = hashList[static_cast<std::size_t>(round) % hashList.size()];
    ASSERT_TRUE(agree(names.next(4), round % 3 == 0 ? std::u16string(kPlainHash) : hash, mods.next(2))) << round;
  }
}

}  // namespace
