// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// The one-pass forms allocate nothing: not for ordinary texts, not for hits, not for long texts
// (the cross-field form once its mod names exist, which the first call below makes).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "chat/message_spam.h"
#include "crossfield/name_hash_mod.h"
#include "names/modstring_hard.h"
#include "names/modstring_soft.h"
#include "names/username.h"
#include "support/alloc_hook.h"

namespace {

using namespace quorvex;

TEST(OnePassAllocations, NoneForAnyClassifier) {
  const std::u16string longText(5000, u'x');
  const std::u16string_view texts[] = {u"",          u"ordinary peer", u"Ketamine",   u"[ePlus][ePlus]",      u"Muse",
                                       u"MyMod 1.0", u"nuvark 7.1",    u"Morph Max",  u"zKavo v0.48a",        u"ZamBoR",
                                       u"   ",       u"peer[A1B2C3]",  u"Nuvark 4.4", u"a\u00ABNuvark\u00BB", longText};
  const RcWideString hash(u"0123456789ABCDEF0123456789ABCDEF");
  (void)crossfield::classifyNameHashMod(RcWideString(u"peer"), hash, RcWideString(u"abc"));  // makes the mod names
  for (const std::u16string_view a : texts) {
    const std::u16string raw(a);
    const RcWideString name(a.data(), a.size());
    for (const std::u16string_view b : texts) {
      const std::u16string rawB(b);
      const RcWideString mod(b.data(), b.size());
      quorvex::testing::AllocationPlan count;
      (void)names::classifyUsernameSoft(raw.c_str());
      (void)names::classifyUsernameHard(a);
      (void)names::classifyModstringHard(raw.c_str(), rawB.c_str());
      (void)names::classifyModstringSoft(a, b);
      (void)chat::classifyMessageSpam(raw.c_str());
      (void)crossfield::classifyNameHashMod(name, hash, mod);
      EXPECT_EQ(count.allocations(), 0U) << std::string(a.begin(), a.begin() + std::min<std::size_t>(a.size(), 20));
    }
  }
}

}  // namespace
