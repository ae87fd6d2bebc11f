// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// The one-pass mild mod-string classifier against the reference evaluator: the same label on the
// case tables' texts in every pairing, on near misses of every pattern with client versions that
// open the combined row, and on random strings of fragments, as views and as raw texts.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "names/modstring_soft.h"
#include "names/table_inputs.h"
#include "support/near_misses.h"
#include "support/one_pass.h"

namespace {

using namespace quorvex;
namespace qt = quorvex::testing;

bool agree(std::u16string_view m, std::u16string_view v) {
  return qt::onePassAgrees([](auto a, auto b) { return names::explainModstringSoft(a, b).label; },
                           [](auto a, auto b) { return names::classifyModstringSoft(a, b); },
                           [](auto a, auto b) { return names::classifyModstringSoft(a, b); }, m, v);
}

const std::u16string_view kVersions[] = {u"",           u"zKavo v0.48a", u"lphant v2.01", u"lphant v2.0",
                                         u"zKavo v1.0", u"Shareaza v3.1"};

TEST(ModstringSoftFast, AgreesOnTableCases) {
  for (const std::u16string_view m : qt::kNameTableInputs) {
    for (const std::u16string_view v : qt::kNameTableInputs) ASSERT_TRUE(agree(m, v));
  }
  for (const std::u16string_view m : qt::kOtherTableInputs) {
    for (const std::u16string_view v : kVersions) ASSERT_TRUE(agree(m, v));
  }
  EXPECT_EQ(names::classifyModstringSoft(nullptr, u"zKavo v1."), nullptr);
  EXPECT_EQ(names::classifyModstringSoft(u"Rockesel", nullptr), nullptr);
}

TEST(ModstringSoftFast, AgreesOnNearMissesAndFragments) {
  const std::vector<std::u16string> patterns = qt::patternsOfExport("QVZCheckModstring_Soft");
  ASSERT_EQ(patterns.size(), 33U);
  for (const std::u16string& pattern : patterns) {
    for (const std::u16string& near : qt::variantsOf(pattern)) {
      for (const std::u16string_view v : kVersions) ASSERT_TRUE(agree(near, v));
      ASSERT_TRUE(agree(u"Plus", near));
      ASSERT_TRUE(agree(u"", near));
    }
  }
  qt::NearMisses mods(patterns, 30), versions(patterns, 31);
  for (int round = 0; round < 30000; ++round) ASSERT_TRUE(agree(mods.next(3), versions.next(2))) << round;
}

}  // namespace
