// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// The one-pass walk of a classifier's step table (rules/steps.h): a list step holds when its
// slot hit in the scan, a structural test is decided by the classifier on what its pass found.
#ifndef QUORVEX_FAST_DECIDE_H
#define QUORVEX_FAST_DECIDE_H

#include <cstddef>

#include "fast/kernel.h"
#include "fast/slots.h"
#include "rules/steps.h"

namespace quorvex::fast {

// The label of the first step that holds, or null: `test(std::integral_constant<std::size_t, I>{})`
// decides the structural tests, and may throw what they throw.
template <const auto& Steps, typename Test>
QUORVEX_FAST_INLINE const char16_t* decide(const Found& found, Test&& test) {
  const char16_t* label = nullptr;
  rules::walk<Steps>([&](auto i) -> bool {
    constexpr const rules::Step& step = Steps[i];
    bool holds = false;
    if constexpr (step.isList()) {
      holds = found.has(step.id);
    } else {
      holds = test(i);
    }
    if (holds) label = step.label;
    return holds;
  });
  return label;
}

// The steps before the first structural test need nothing but slots, so they can be decided as
// soon as a scan has found their hits, before the other texts are read: the label of the first
// of them that hit, or null when none did.
template <const auto& Steps>
QUORVEX_FAST_INLINE const char16_t* decideLeadingLists(const Found& found) noexcept {
  const char16_t* label = nullptr;
  rules::walk<Steps>([&](auto i) -> bool {
    constexpr const rules::Step& step = Steps[i];
    if constexpr (!step.isList()) {
      return true;  // the rest needs more than slots
    } else {
      if (!found.has(step.id)) return false;
      label = step.label;
      return true;
    }
  });
  return label;
}

namespace detail {
// Rules compared by what they test. (Not by address: under the sanitizers some compilers keep a
// comparison of pointers into two tables out of constant evaluation.)
constexpr bool sameGroup(const rules::AnyOf& a, const rules::AnyOf& b) {
  if (a.count != b.count) return false;
  for (std::size_t i = 0; i < a.count; ++i) {
    const rules::Test& x = a.tests[i];
    const rules::Test& y = b.tests[i];
    if (x.mode != y.mode || x.field != y.field || x.pattern != y.pattern) return false;
  }
  return true;
}
constexpr bool sameRows(std::span<const rules::Rule> a, std::span<const rules::Rule> b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!sameGroup(a[i].first, b[i].first) || !sameGroup(a[i].second, b[i].second)) return false;
  }
  return true;
}
}  // namespace detail

// Every list step's rows stand, in order, among the rows of a source with the step's slot, so
// that the scan finds what the walk asks it.
constexpr bool coversSteps(std::span<const rules::Step> steps, std::span<const Source> sources) {
  for (const rules::Step& step : steps) {
    if (!step.isList()) continue;
    bool covered = false;
    for (const Source& s : sources) {
      for (std::size_t k = 0; s.slot == step.id && k + step.rules.size() <= s.rules.size() && !covered; ++k) {
        covered = detail::sameRows(s.rules.subspan(k, step.rules.size()), step.rules);
      }
    }
    if (!covered) return false;
  }
  return true;
}

}  // namespace quorvex::fast

#endif  // QUORVEX_FAST_DECIDE_H
