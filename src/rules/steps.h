// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// A classifier as data: its pattern lists, each with its name and label, and the order of its
// steps. Both forms of a classifier walk the same step table: the reference evaluates each step
// in turn and explains the first that holds; the one-pass form reads the lists' answers from its
// scan (fast/decide.h). So the order stands once and the two forms cannot drift apart.
#ifndef QUORVEX_RULES_STEPS_H
#define QUORVEX_RULES_STEPS_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>

#include "rules/rules.h"
#include "rules/verdict.h"

namespace quorvex::rules {

// A pattern list: the name explanations and the rule catalog give it, the one label every hit of
// it answers, and its rows in order.
struct List {
  std::string_view name;
  const char16_t* label;
  std::span<const Rule> rules;
};

// One step: a list (or a stretch of one), or a structural test. The first step that holds gives
// the answer; a no-verdict step (noVerdictStep) that holds ends the walk without one.
struct Step {
  const char16_t* label = nullptr;
  std::string_view list;         // what an explanation names: the list, stage or step
  std::string_view test;         // a structural test's name; empty for a list
  std::span<const Rule> rules;   // a list's rows; empty for a structural test
  std::size_t firstRow = 0;      // a stretch: the rows of its list before it
  std::size_t place = 0;         // a test: its 1-based place in an explanation (0: none); a
                                 // stretch: places that stand before its first row
  std::uint8_t id = 0;           // a list: its slot in the one-pass scan; a test: which one
  const List* source = nullptr;  // a list: the whole list these rows belong to
  bool noVerdict = false;        // holding, the step ends the walk without a verdict (null label)

  constexpr bool isList() const { return !rules.empty(); }
};

// A whole list as a step, its hits going to one-pass slot `slot`.
constexpr Step listStep(const List& list, std::uint8_t slot) {
  return {list.label, list.name, {}, list.rules, 0, 0, slot, &list, false};
}
// Rows [first, first + count) of a list as a step; `placesBefore` more places stand before its
// first row in an explanation (a structural test counted among the list's checks).
constexpr Step stretchStep(const List& list, std::size_t first, std::size_t count, std::uint8_t slot,
                           std::size_t placesBefore = 0) {
  return {list.label, list.name, {}, list.rules.subspan(first, count), first, placesBefore, slot, &list, false};
}
// A structural test, `id` telling the classifier which one.
constexpr Step testStep(const char16_t* label, std::string_view list, std::string_view test, std::uint8_t id,
                        std::size_t place = 0) {
  return {label, list, test, {}, 0, place, id, nullptr, false};
}
// A structural test that, holding, ends the walk without a verdict.
constexpr Step noVerdictStep(std::string_view list, std::string_view test, std::uint8_t id) {
  return {nullptr, list, test, {}, 0, 0, id, nullptr, true};
}

// Calls `holds(std::integral_constant<std::size_t, I>{})` for the steps in order until one
// answers true. The step is a constant in each call, so a classifier's walk compiles to the chain
// of tests it would be written as by hand.
template <const auto& Steps, typename Holds>
constexpr void walk(Holds&& holds) {
  [&]<std::size_t... I>(std::index_sequence<I...>) { (void)(holds(std::integral_constant<std::size_t, I>{}) || ...); }
  (std::make_index_sequence<std::size(Steps)>{});
}

// The reference walk: each list by the sequential evaluator, each structural test by
// `test(std::integral_constant<std::size_t, I>{}, reason)`, which may refine the reason it is
// given (a place, a test name). The first step that holds, explained; no verdict otherwise.
template <const auto& Steps, typename Test>
Verdict explainSteps(const Subject& subject, Test&& test) {
  Verdict verdict;
  walk<Steps>([&](auto i) -> bool {
    constexpr const Step& step = Steps[i];
    if constexpr (step.isList()) {
      auto hit = firstHit(step.rules, subject);
      if (!hit) return false;
      hit->index += step.firstRow;  // the row of the whole list
      verdict = fromHit(step.label, step.list, hit);
      verdict.reason.position += step.place;
      return true;
    } else {
      Reason reason{step.list, step.place, step.test, std::nullopt};
      if (!test(i, reason)) return false;
      verdict = {step.label, reason};
      return true;
    }
  });
  return verdict;
}

// The labels a classifier answers, for tools and tests that check or list them.
using LabelSet = std::span<const char16_t* const>;

namespace detail {
// Labels and lists are told apart by their texts, never by address: under the sanitizers some
// compilers keep a comparison of pointers to two objects (or to null) out of constant evaluation.
// Each label text is stored once, and a classifier's lists have distinct names.
constexpr bool sameText(const char16_t* a, const char16_t* b) { return std::u16string_view(a) == b; }

// The labels of the steps, each once, in step order; `out` may be null to count them.
constexpr std::size_t labelsInto(std::span<const Step> steps, const char16_t** out) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (steps[i].noVerdict) continue;
    bool seen = false;
    for (std::size_t j = 0; j < i; ++j)
      seen = seen || (!steps[j].noVerdict && sameText(steps[j].label, steps[i].label));
    if (seen) continue;
    if (out != nullptr) out[n] = steps[i].label;
    ++n;
  }
  return n;
}
// The lists of the steps, each once, in step order; `out` may be null to count them.
constexpr std::size_t listsInto(std::span<const Step> steps, const List** out) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (!steps[i].isList()) continue;
    bool seen = false;
    for (std::size_t j = 0; j < i; ++j)
      seen = seen || (steps[j].isList() && steps[j].source->name == steps[i].source->name);
    if (seen) continue;
    if (out != nullptr) out[n] = steps[i].source;
    ++n;
  }
  return n;
}
}  // namespace detail

// The labels a classifier's steps answer, each once, in step order.
template <const auto& Steps>
constexpr auto labelsOf() {
  std::array<const char16_t*, detail::labelsInto(Steps, nullptr)> out{};
  detail::labelsInto(Steps, out.data());
  return out;
}
// The lists a classifier's steps run, each once, in step order.
template <const auto& Steps>
constexpr auto listsOf() {
  std::array<const List*, detail::listsInto(Steps, nullptr)> out{};
  detail::listsInto(Steps, out.data());
  return out;
}

// What the rest of the house knows of a classifier: the export that answers for it, the labels it
// may answer and its lists.
struct Classifier {
  std::string_view exportName;
  LabelSet labels;
  std::span<const List* const> lists;
};

}  // namespace quorvex::rules

#endif  // QUORVEX_RULES_STEPS_H
