// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// Slots: what a hit means to its classifier, and the rule tables a scan looks for.
#ifndef QUORVEX_FAST_SLOTS_H
#define QUORVEX_FAST_SLOTS_H

#include <cstddef>
#include <cstdint>
#include <span>

#include "rules/rules.h"

namespace quorvex::fast {

// A slot is what a hit means to its classifier: "the main list hit", "the tag occurred". A scan
// reports the slots that hit in two masks.
using SlotMask = std::uint64_t;
inline constexpr std::size_t kMaxSlots = 64;
constexpr SlotMask bit(std::size_t slot) noexcept { return SlotMask{1} << slot; }

struct Found {
  SlotMask once = 0;   // slots with at least one hit
  SlotMask twice = 0;  // slots with at least two hits; at different places for a counted source

  constexpr bool has(std::size_t slot) const noexcept { return (once & bit(slot)) != 0; }
  constexpr bool hasTwice(std::size_t slot) const noexcept { return (twice & bit(slot)) != 0; }
  constexpr void mark(std::size_t slot) noexcept {
    twice |= once & bit(slot);
    once |= bit(slot);
  }
};

// A rule table and the slot its hits go to. Several tables may share a slot.
struct Source {
  std::span<const rules::Rule> rules;
  std::uint8_t slot;
  // The classifier asks whether the slot hit twice (Found::hasTwice), meaning at two different
  // places of the text. The builder holds such a slot to one pattern whose occurrences cannot
  // overlap, since two patterns ending at one unit, or one pattern overlapping itself, would
  // count as two.
  bool counted = false;
};

// Every combined rule gets a gate slot of its own, numbered after the sources' slots.
constexpr std::size_t firstGateSlot(std::span<const Source> sources) {
  std::size_t next = 0;
  for (const Source& s : sources) next = s.slot + 1U > next ? s.slot + 1U : next;
  return next;
}

constexpr std::size_t shortestPattern(const rules::AnyOf& group) {
  std::size_t shortest = 0;
  for (const rules::Test& t : group.span()) {
    if (t.mode == rules::Mode::EqualsNoCaseShell || t.mode == rules::Mode::EqualsNoCaseAscii) return 0;
    if (shortest == 0 || t.pattern.size() < shortest) shortest = t.pattern.size();
  }
  return shortest;
}

// Whether every test of a group is a version or a mark rather than a name: four units or more
// with a digit or an ASCII sign among them. Names (letters and spaces) are what clean texts are
// made of, the mods' own names among them, while a version or a mark rarely occurs.
constexpr bool marksOnly(const rules::AnyOf& group) {
  for (const rules::Test& t : group.span()) {
    bool mark = false;
    for (const char16_t u : t.pattern) {
      const bool letter = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || u >= 0x80;
      mark = mark || (!letter && u != u' ');
    }
    if (!mark || t.pattern.size() < 4) return false;
  }
  return group.count > 0;
}

// The group of a combined rule whose tests open its gate: a group of versions or marks before a
// group of names, since it rarely occurs where the rule does not hold; else the one whose
// shortest pattern is longest, since long patterns rarely occur. Null when no group can be
// searched by substring (a whole-text test in each), in which case the rule is always decided
// after the scan.
// (An enumeration rather than a pointer: some compilers' null-pointer checks under sanitizers
// keep a pointer test out of constant evaluation.)
enum class GateGroup : std::uint8_t { None, First, Second };
constexpr GateGroup gateGroup(const rules::Rule& rule) {
  const std::size_t a = shortestPattern(rule.first);
  const std::size_t b = rule.second.count > 0 ? shortestPattern(rule.second) : 0;
  if (a == 0 && b == 0) return GateGroup::None;
  if (a > 0 && b > 0 && marksOnly(rule.first) != marksOnly(rule.second)) {
    return marksOnly(rule.first) ? GateGroup::First : GateGroup::Second;
  }
  return b > a ? GateGroup::Second : GateGroup::First;
}

// Calls f(test, slot) for every test that a scan looks for: the tests of plain rules with their
// source's slot, and the gate tests of combined rules with the rule's gate slot.
template <typename F>
constexpr void forEachSearch(std::span<const Source> sources, F&& f) {
  std::size_t gate = firstGateSlot(sources);
  for (const Source& s : sources) {
    for (const rules::Rule& rule : s.rules) {
      if (!rule.combined()) {
        f(rule.first.tests[0], std::size_t{s.slot});
        continue;
      }
      if (const GateGroup g = gateGroup(rule); g != GateGroup::None) {
        for (const rules::Test& t : (g == GateGroup::First ? rule.first : rule.second).span()) f(t, gate);
      }
      ++gate;
    }
  }
}
}  // namespace quorvex::fast

#endif  // QUORVEX_FAST_SLOTS_H
