// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// Rules as data. A classifier's pattern list is an ordered table of rules; each rule names its
// match mode, the text it searches and its pattern. The reference evaluator runs a table in
// order and reports the first rule that hits, with where it matched.
//
// A rule is a plain test, or a combined test: a group of alternatives (at least one must hit)
// optionally joined by "and" to a second group. That covers every combination the lists use:
//   {ContainsNoCase, M, u"Rappi"}                                    a plain test
//   allOf({ContainsNoCase, M, u"EastShare"}, {ContainsNoCase, V, u"0.29"})
//   allOf({ContainsNoCase, M, u"Morph"}, anyOf(a, b, c))             Morph and one of three
//   allOf(anyOf(a, b, c), {Contains, V, u"0.48a"})
#ifndef QUORVEX_RULES_RULES_H
#define QUORVEX_RULES_RULES_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "text/text.h"

namespace quorvex::rules {

enum class Mode : std::uint8_t {
  Contains,           // case-sensitive substring
  ContainsNoCase,     // substring under the case pairs
  EqualsNoCaseShell,  // whole text under the case pairs
  EqualsNoCaseAscii,  // whole text, only A to Z folded
};

// The peer texts a test can search.
enum class Field : std::uint8_t { UserName, ModString, ClientVersion, Message, UserHash };
inline constexpr std::size_t kFieldCount = 5;

struct Test {
  Mode mode;
  Field field;
  std::u16string_view pattern;
};

// Up to three alternatives, tested in order; the group holds when one of them hits.
struct AnyOf {
  static constexpr std::size_t kMax = 3;
  std::array<Test, kMax> tests{};
  std::uint8_t count = 0;

  constexpr AnyOf() = default;
  constexpr AnyOf(Test t) : tests{t}, count(1) {}  // NOLINT(google-explicit-constructor)
  constexpr AnyOf(Mode m, Field f, std::u16string_view p) : AnyOf(Test{m, f, p}) {}
  constexpr AnyOf(Test a, Test b) : tests{a, b}, count(2) {}
  constexpr AnyOf(Test a, Test b, Test c) : tests{a, b, c}, count(3) {}
  constexpr std::span<const Test> span() const { return {tests.data(), count}; }
};

constexpr AnyOf anyOf(Test a, Test b) { return AnyOf(a, b); }
constexpr AnyOf anyOf(Test a, Test b, Test c) { return AnyOf(a, b, c); }

struct Rule {
  AnyOf first;
  AnyOf second;  // empty for a plain rule or a single group

  constexpr Rule(Mode m, Field f, std::u16string_view p) : first(m, f, p) {}
  constexpr Rule(AnyOf group) : first(group) {}  // NOLINT(google-explicit-constructor)
  constexpr Rule(AnyOf a, AnyOf b) : first(a), second(b) {}

  constexpr bool combined() const { return first.count > 1 || second.count > 0; }
  constexpr std::size_t testCount() const { return first.count + second.count; }
};

constexpr Rule allOf(AnyOf a, AnyOf b) { return Rule(a, b); }

// The texts that a rule table is evaluated against, each already cut at its first NUL.
struct Subject {
  std::array<text::View, kFieldCount> texts{};

  constexpr text::View operator[](Field f) const { return texts[static_cast<std::size_t>(f)]; }
  constexpr text::View& operator[](Field f) { return texts[static_cast<std::size_t>(f)]; }
};

// Where a test matched: the position of the match in its field's text (0 for whole-text modes).
struct Match {
  const Test* test;
  std::size_t position;
};

// Runs one test; the match position, or npos.
std::size_t find(const Test& test, const Subject& subject) noexcept;

// A rule that hit, with the test whose match decided it (for a combined rule: the last group's
// hit) and every group's match.
struct Hit {
  std::size_t index;  // position of the rule in its table
  const Rule* rule;
  std::array<std::optional<Match>, 2> groups;
};

std::optional<Hit> evaluate(const Rule& rule, std::size_t index, const Subject& subject) noexcept;

// The first rule of `table` that hits, in table order.
std::optional<Hit> firstHit(std::span<const Rule> table, const Subject& subject) noexcept;

}  // namespace quorvex::rules

#endif  // QUORVEX_RULES_RULES_H
