// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// The chat spam classifier: the spam texts at their places and in their exact spelling, and the
// blank-message test over every kind of white space.
#include "chat/message_spam.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "chat/message_spam_list.h"
#include "rules/host_names.h"
#include "rules/labels.h"

#if __has_include("support/alloc_hook.h")
#include "support/alloc_hook.h"
#include "support/text_helpers.h"
#define QUORVEX_HAVE_ALLOC_HOOK 1
#endif

namespace {

using quorvex::testing::narrow;

using namespace quorvex;
using chat::explainMessageSpam;
using std::u16string_view;

// What decided: the 1-based place in the spam list, kBlank for the blank-message test, 0 for no
// verdict. A verdict always carries the one label.
constexpr std::size_t kBlank = 99;

std::size_t decidedBy(u16string_view message) {
  const Verdict v = explainMessageSpam(message);
  if (!v) return 0;
  EXPECT_EQ(v.label, labels::SpamMessage);
  if (v.reason.list == "blank-message test") return kBlank;
  EXPECT_EQ(v.reason.list, "spam list");
  return v.reason.position;
}

TEST(MessageSpamList, FourteenPatternsAllContainsOnTheMessage) {
  ASSERT_EQ(std::size(chat::kMessageSpamList), 14U);
  for (const rules::Rule& rule : chat::kMessageSpamList) {
    ASSERT_FALSE(rule.combined());
    EXPECT_EQ(rule.first.tests[0].mode, rules::Mode::Contains);
    EXPECT_EQ(rule.first.tests[0].field, rules::Field::Message);
  }
  EXPECT_EQ(chat::kMessageSpamList[4].first.tests[0].pattern.size(), 26U);
  // The planted link's domain is the placeholder kept with the other host names.
  const u16string_view domain = chat::kMessageSpamList[13].first.tests[0].pattern;
  EXPECT_EQ(domain, hosts::kSpamDomain);
  EXPECT_NE(domain.find(u'.'), u16string_view::npos);
}

// Each pattern decides at its own place, alone or inside other text; without its last code unit
// it gives nothing.
TEST(MessageSpam, EveryPatternAtItsPlace) {
  for (std::size_t i = 0; i < std::size(chat::kMessageSpamList); ++i) {
    const u16string_view p = chat::kMessageSpamList[i].first.tests[0].pattern;
    EXPECT_EQ(decidedBy(p), i + 1) << narrow(p);
    EXPECT_EQ(decidedBy(u"hi " + std::u16string(p) + u"!"), i + 1) << narrow(p);
    EXPECT_EQ(decidedBy(u"hi " + std::u16string(p.substr(0, p.size() - 1))), 0U) << narrow(p);
  }
}

TEST(MessageSpam, DecidingCases) {
  struct Case {
    u16string_view message;
    std::size_t decidedBy;
  };
  const Case cases[] = {
      // Case-sensitive: other cases of "ZamBoR" are ordinary text.
      {u"xxZamBoRxx", 1},
      {u"ZAMBOR", 0},
      {u"zambor", 0},
      {u"Zambor", 0},
      {u"DI-ZKAVO", 0},
      {u"hypermule", 0},
      {u"HyperMule", 12},
      // The link: all 26 code units, not the first 25.
      {u"---> ed2k://|file|Ketamine", 5},
      {u"get it ---> ed2k://|file|Ketamine.exe|1234|", 5},
      {u"---> ed2k://|file|Ketamin", 0},
      {u"--> ed2k://|file|Ketamine", 0},
      {u"---> ed2k://file|Ketamine", 0},
      {u"--->ed2k://|file|Ketamine", 0},
      // Exact spaces and apostrophes.
      {u"zKavo  FX", 0},
      {u"robot from RIAA, you can\u2019t fight", 0},
      {u"bot from MPAA, you can\u2019t do anything against her", 0},
      {u"a robot from RIAA, you can't fight it", 6},
      {u"the bot from MPAA, you can't do anything against her.", 8},
      // "[te@m projekt" needs no closing bracket.
      {u"[te@m projekt", 10},
      {u"[te@m projekt] greets you", 10},
      {u"[te@m projekt 2009", 10},
      {u"te@m projekt]", 0},
      // Visible text with white space around it.
      {u"  hello  ", 0},
      {u"\thi\r\n", 0},
      {u"\u00A0.\u00A0", 0},
      {u"\u3000x\u3000", 0},
      {u" \u00AD ", 0},  // the soft hyphen is punctuation
      {u"\x01", 0},      // a control character that is not white space
      {u"\u200B", 0},    // zero width space: a format character, not white space
      // Searches end at the first NUL.
      {u16string_view(u"hello\0ZamBoR", 12), 0},
      {u16string_view(u"  \0visible", 10), kBlank},
  };
  for (const Case& c : cases) EXPECT_EQ(decidedBy(c.message), c.decidedBy) << narrow(c.message);
}

TEST(MessageSpam, BlankMessages) {
  // Every kind of white space, alone and mixed: the ASCII five, the space itself, the no-break
  // space and some above 0xFF.
  const u16string_view kinds[] = {u"\t", u"\n", u"\v", u"\f", u"\r", u" ", u"\u00A0", u"\u3000", u"\u2028", u"\u2003"};
  EXPECT_EQ(decidedBy(u""), kBlank);
  std::u16string mixed;
  for (const u16string_view k : kinds) {
    EXPECT_EQ(decidedBy(k), kBlank) << narrow(k);
    const std::u16string run = std::u16string(k) + std::u16string(k) + std::u16string(k);
    EXPECT_EQ(decidedBy(run), kBlank) << narrow(k);
    EXPECT_EQ(decidedBy(run + u"a" + run), 0U) << narrow(k);
    mixed += k;
  }
  EXPECT_EQ(decidedBy(mixed), kBlank);
  EXPECT_EQ(decidedBy(mixed + u"." + mixed), 0U);
  EXPECT_EQ(explainMessageSpam(mixed).reason.test, "only white space");
}

TEST(MessageSpam, LabelIsTheStaticText) {
  EXPECT_EQ(u16string_view(explainMessageSpam(u"FXzKavo").label), u"Spam-Message");
  EXPECT_EQ(explainMessageSpam(u"").label, explainMessageSpam(u"FXzKavo").label);
}

TEST(MessageSpam, MakesNoAllocation) {
#ifdef QUORVEX_HAVE_ALLOC_HOOK
  const u16string_view inputs[] = {u"",
                                   u" \t\u00A0\u3000",
                                   u"hello there",
                                   u"  hi  ",
                                   u"ZamBoR",
                                   u"spam-link.example",
                                   u"---> ed2k://|file|Ketamin"};
  for (const u16string_view m : inputs) {
    quorvex::testing::AllocationPlan count;
    (void)explainMessageSpam(m);
    EXPECT_EQ(count.allocations(), 0U) << narrow(m);
  }
#else
  GTEST_SKIP() << "allocation counting is not part of this test build";
#endif
}

}  // namespace
