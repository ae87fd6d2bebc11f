// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT

#include "rules/rules.h"

namespace quorvex::rules {

std::size_t find(const Test& test, const Subject& subject) noexcept {
  const text::View haystack = subject[test.field];
  switch (test.mode) {
    case Mode::Contains:
      return text::contains(haystack, test.pattern);
    case Mode::ContainsNoCase:
      return text::containsNoCase(haystack, test.pattern);
    case Mode::EqualsNoCaseShell:
      // A whole-text hit is reported as position 0, so callers must compare the result with npos
      // and not test it for truth.
      return text::equalsNoCaseShell(haystack, test.pattern) ? 0 : text::npos;
    case Mode::EqualsNoCaseAscii:
      return text::equalsNoCaseAscii(haystack, test.pattern) ? 0 : text::npos;
  }
  return text::npos;
}

namespace {
std::optional<Match> firstOf(const AnyOf& group, const Subject& subject) noexcept {
  // List order decides, not position: if the first alternative matches at 9 and the second at 2,
  // the first is returned with 9.
  for (const Test& test : group.span()) {
    const std::size_t position = find(test, subject);
    if (position != text::npos) return Match{&test, position};
  }
  return std::nullopt;
}
}  // namespace

std::optional<Hit> evaluate(const Rule& rule, std::size_t index, const Subject& subject) noexcept {
  // The hit points into the caller's rule and its tests, so the table must outlive it.
  Hit hit{index, &rule, {}};
  hit.groups[0] = firstOf(rule.first, subject);
  if (!hit.groups[0]) return std::nullopt;
  // firstOf finds nothing in an empty group, so without this check a plain rule could never hit.
  if (rule.second.count > 0) {
    hit.groups[1] = firstOf(rule.second, subject);
    if (!hit.groups[1]) return std::nullopt;
  }
  return hit;
}

std::optional<Hit> firstHit(std::span<const Rule> table, const Subject& subject) noexcept {
  for (std::size_t i = 0; i < table.size(); ++i) {
    // The index counts from the start of the span; for a stretch, explainSteps adds firstRow, so 2
    // with firstRow 5 becomes row 7.
    if (auto hit = evaluate(table[i], i, subject)) return hit;
  }
  return std::nullopt;
}

}  // namespace quorvex::rules
