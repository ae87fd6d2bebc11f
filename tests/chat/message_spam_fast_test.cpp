// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// The one-pass chat classifier against the reference evaluator: the same label on every text of
// the case tables, on near misses of every pattern (alone, in white space, in longer messages) and
// on random strings of fragments and white space, as views and as raw texts.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "chat/message_spam.h"
#include "names/table_inputs.h"
#include "support/near_misses.h"
#include "support/one_pass.h"

namespace {

using namespace quorvex;
namespace qt = quorvex::testing;

bool agree(std::u16string_view message) {
  return qt::onePassAgrees([](auto m) { return chat::explainMessageSpam(m).label; },
                           [](auto m) { return chat::classifyMessageSpam(m); },
                           [](auto m) { return chat::classifyMessageSpam(m); }, message);
}

TEST(MessageSpamFast, AgreesOnTableCases) {
  for (const std::u16string_view m : qt::kNameTableInputs) ASSERT_TRUE(agree(m));
  for (const std::u16string_view m : qt::kOtherTableInputs) ASSERT_TRUE(agree(m));
  EXPECT_EQ(chat::classifyMessageSpam(static_cast<const char16_t*>(nullptr)), nullptr);
}

TEST(MessageSpamFast, AgreesOnNearMissesAndFragments) {
  std::vector<std::u16string> pieces = qt::patternsOfExport("QVZCheckMessageSpam");
  ASSERT_EQ(pieces.size(), 14U);
  for (const std::u16string& pattern : std::vector<std::u16string>(pieces)) {
    for (const std::u16string& near : qt::variantsOf(pattern)) {
      ASSERT_TRUE(agree(near));
      ASSERT_TRUE(agree(u" \t" + near + u"\u00A0"));
      ASSERT_TRUE(agree(u"hello, " + near + u" and bye"));
    }
  }
  for (const char16_t* space : {u" ", u"\t", u"\r\n", u"\u00A0", u"\u2028", u"\u3000", u"\u200B"})
    pieces.emplace_back(space);
  qt::NearMisses messages(pieces, 40);
  for (int round = 0; round < 30000; ++round) ASSERT_TRUE(agree(messages.next(5))) << round;
}

}  // namespace
