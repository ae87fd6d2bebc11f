// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// The one-pass nickname classifiers against the reference evaluator: the same label, pointer for
// pointer, on every nickname of the case tables, on near misses of every pattern and on random
// strings of their fragments, given as views and as raw texts.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "names/table_inputs.h"
#include "names/username.h"
#include "names/username_lists.h"
#include "support/near_misses.h"
#include "support/one_pass.h"
#include "support/text_helpers.h"

namespace {

using namespace quorvex;
namespace qt = quorvex::testing;

// Returns false (after reporting) when the fast forms disagree with the reference.
bool agree(std::u16string_view name) {
  const bool soft = qt::onePassAgrees([](auto n) { return names::explainUsernameSoft(n).label; },
                                      [](auto n) { return names::classifyUsernameSoft(n); },
                                      [](auto n) { return names::classifyUsernameSoft(n); }, name);
  const bool hard = qt::onePassAgrees([](auto n) { return names::explainUsernameHard(n).label; },
                                      [](auto n) { return names::classifyUsernameHard(n); },
                                      [](auto n) { return names::classifyUsernameHard(n); }, name);
  return soft && hard;
}

std::vector<std::u16string> allPatterns() {
  std::vector<std::u16string> p =
      qt::patternsOf({names::kUsernameSoftList, names::kUsernameHardMainList, names::kUsernameHardClosingList});
  for (const char16_t* structural : {u"[ePlus]", u":com ", u"v"}) p.emplace_back(structural);
  return p;
}

TEST(UsernameFast, AgreesOnTableCases) {
  for (const std::u16string_view name : qt::kNameTableInputs) ASSERT_TRUE(agree(name));
  EXPECT_EQ(names::classifyUsernameSoft(static_cast<const char16_t*>(nullptr)), nullptr);
  EXPECT_EQ(names::classifyUsernameHard(static_cast<const char16_t*>(nullptr)), nullptr);
}

// Each pattern's near misses alone, and around the doubled tag and the soft shape tests, where
// the order of the steps decides.
TEST(UsernameFast, AgreesOnNearMissesOfEveryPattern) {
  const std::u16string wraps[][2] = {
      {u"", u""}, {u"[ePlus][ePlus]", u""}, {u"[ePlus]", u"[ePlus]"}, {u"v", u":com "}, {u"a\u0001b\u0001", u""}};
  for (const std::u16string& pattern : allPatterns()) {
    for (const std::u16string& v : qt::variantsOf(pattern)) {
      for (const auto& wrap : wraps) ASSERT_TRUE(agree(wrap[0] + v + wrap[1])) << qt::narrow(pattern);
    }
  }
}

TEST(UsernameFast, AgreesOnRandomFragments) {
  qt::NearMisses generator(allPatterns(), 10);
  for (int round = 0; round < 40000; ++round) ASSERT_TRUE(agree(generator.next())) << round;
}

// Long names: near misses of the longest patterns, over and over, with one hit at the very end.
TEST(UsernameFast, AgreesOnLongNames) {
  std::u16string longest;
  for (const std::u16string& p : allPatterns()) longest = p.size() > longest.size() ? p : longest;
  std::u16string name;
  while (name.size() < 5000) name += longest.substr(0, longest.size() - 1) + u"[ePlus]";
  ASSERT_TRUE(agree(name));
  ASSERT_TRUE(agree(name + longest));
  ASSERT_TRUE(agree(name + u"qobfxb"));
}

}  // namespace
