// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// The allocation hook itself, and the string operations under allocation failure.
#include "support/alloc_hook.h"

#include <gtest/gtest.h>

#include <new>

#include "text/string_ops.h"

namespace {

using quorvex::RcWideString;
using quorvex::testing::AllocationPlan;
using quorvex::testing::FailMode;

TEST(AllocHook, CountsAndFails) {
  {
    AllocationPlan count;
    const RcWideString s(u"abc");
    const RcWideString copy = s;  // shares: no allocation
    EXPECT_EQ(count.allocations(), 1U);
  }
  {
    AllocationPlan failSecond(FailMode::Once, 2);
    const RcWideString a(u"a");
    EXPECT_THROW(RcWideString(u"b"), std::bad_alloc);
    const RcWideString c(u"c");
    EXPECT_EQ(failSecond.failures(), 1U);
  }
}

// Every operation that builds a string either completes or throws, leaving the inputs whole.
TEST(AllocHook, StringOperationsUnderFailure) {
  const RcWideString source(u"  peer[A1B2]  ");
  const auto operations = {
      +[](const RcWideString& s) { return quorvex::text::rightPart(s, 4); },
      +[](const RcWideString& s) { return quorvex::text::leftPart(s, 3); },
      +[](const RcWideString& s) { return quorvex::text::fromIndex(s, 2); },
      +[](const RcWideString& s) { return quorvex::text::prepend(u'\u00ab', s); },
      +[](const RcWideString& s) {
        RcWideString mine = s;
        quorvex::text::trimBoth(mine);
        return mine;
      },
  };
  for (const auto& operation : operations) {
    for (const FailMode mode : {FailMode::Once, FailMode::FromThenOn}) {
      for (std::size_t n = 1;; ++n) {
        AllocationPlan plan(mode, n);
        try {
          const RcWideString result = operation(source);
          EXPECT_EQ(plan.failures(), 0U);
          break;  // completed without meeting the failure
        } catch (const std::bad_alloc&) {
          EXPECT_EQ(source.use_count(), 1);
        }
        ASSERT_LT(n, 10U);
      }
    }
  }
  EXPECT_EQ(std::u16string_view(source.c_str()), u"  peer[A1B2]  ");
}

}  // namespace
