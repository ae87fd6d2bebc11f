// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// A classifier's answer together with the reason for it, so that tools can show which rule
// fired. The exports pass on the label only.
#ifndef QUORVEX_RULES_VERDICT_H
#define QUORVEX_RULES_VERDICT_H

#include <cstddef>
#include <optional>
#include <string_view>

#include "rules/rules.h"

namespace quorvex {

struct Reason {
  std::string_view list;          // the list, stage or step that decided, e.g. "main list"
  std::size_t position = 0;       // 1-based place of the rule in that list, or of a structural test
                                  // or table entry where its classifier numbers them; 0 otherwise
  std::string_view test;          // name of the structural test, empty for a pattern rule
  std::optional<rules::Hit> hit;  // the rule that hit and where, for a pattern rule
};

struct Verdict {
  const char16_t* label = nullptr;  // null: no verdict
  Reason reason;

  explicit operator bool() const noexcept { return label != nullptr; }
};

// A verdict from the first hit of a rule table, or no verdict.
inline Verdict fromHit(const char16_t* label, std::string_view list, const std::optional<rules::Hit>& hit) noexcept {
  if (!hit) return {};
  return {label, {list, hit->index + 1, {}, hit}};
}

// A verdict from a structural test.
inline Verdict fromTest(const char16_t* label, std::string_view list, std::string_view test) noexcept {
  return {label, {list, 0, test, std::nullopt}};
}

}  // namespace quorvex

#endif  // QUORVEX_RULES_VERDICT_H
