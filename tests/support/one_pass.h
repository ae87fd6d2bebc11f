// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// Holds a classifier's one-pass form to its reference evaluator for one call's texts: the same
// label, pointer for pointer, with the texts given as views and as raw texts (a raw text ends at its
// first NUL, like the view).
#ifndef QUORVEX_TESTS_SUPPORT_ONE_PASS_H
#define QUORVEX_TESTS_SUPPORT_ONE_PASS_H

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>
#include <tuple>

#include "support/text_helpers.h"

namespace quorvex::testing {

// `reference` and `onViews` take the texts as views, `onRaw` as raw texts; each answers a label.
// Reports every disagreement and returns false when there is one.
template <typename Reference, typename OnViews, typename OnRaw, typename... Views>
bool onePassAgrees(Reference reference, OnViews onViews, OnRaw onRaw, Views... texts) {
  const std::array<std::u16string, sizeof...(Views)> raw{std::u16string(texts)...};
  const char16_t* want = reference(texts...);
  const char16_t* asViews = onViews(texts...);
  const char16_t* asRaw = std::apply([&](const auto&... r) { return onRaw(r.c_str()...); }, raw);
  std::string where;
  for (const std::u16string_view t : {std::u16string_view(texts)...}) where += " '" + narrow(t) + "'";
  EXPECT_EQ(asViews, want) << "as views:" << where;
  EXPECT_EQ(asRaw, want) << "as raw texts:" << where;
  return asViews == want && asRaw == want;
}

}  // namespace quorvex::testing

#endif  // QUORVEX_TESTS_SUPPORT_ONE_PASS_H
