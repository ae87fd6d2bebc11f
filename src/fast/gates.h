// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// Combined rules in the one-pass form: a gate group found by the scan, the rule decided after it.
#ifndef QUORVEX_FAST_GATES_H
#define QUORVEX_FAST_GATES_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "fast/slots.h"
#include "rules/rules.h"
#include "text/text.h"

namespace quorvex::fast {

template <std::size_t N>
class Gates {
 public:
  constexpr explicit Gates(std::span<const Source> sources) {
    std::size_t gate = firstGateSlot(sources);
    std::size_t n = 0;
    for (const Source& s : sources) {
      for (const rules::Rule& rule : s.rules) {
        if (!rule.combined()) continue;
        const GateGroup group = gateGroup(rule);
        gateMask_ |= bit(gate);
        anyAlways_ = anyAlways_ || group == GateGroup::None;
        gates_[n++] = Gate{&rule, static_cast<std::uint8_t>(gate++), s.slot, group};
      }
    }
  }

  // Decides the combined rules whose gate opened (and those without a gate) on the complete
  // texts, and marks their sources' slots. An open gate means that the scan found one of its
  // group's tests, so that group holds and only the other one is left to search. The gate group
  // is often a name that clean texts carry too ("EastShare", "Morph"), so this is what most
  // openings cost.
  void settle(Found& found, const rules::Subject& subject) const noexcept {
    if ((found.once & gateMask_) == 0 && !anyAlways_) return;  // the common case: no gate opened
    for (const Gate& g : gates_) {
      if (found.has(g.target)) continue;  // its list has hit already
      if (g.group == GateGroup::None) {
        if (rules::evaluate(*g.rule, 0, subject)) found.mark(g.target);
        continue;
      }
      if (!found.has(g.gate)) continue;
      if (holds(g.group == GateGroup::First ? g.rule->second : g.rule->first, subject)) found.mark(g.target);
    }
  }

 private:
  struct Gate {
    const rules::Rule* rule = nullptr;
    std::uint8_t gate = 0;
    std::uint8_t target = 0;
    GateGroup group = GateGroup::None;  // None: no gate, decided after every scan
  };

  // Whether one of the group's tests hits; an empty group (of a rule of one group) holds.
  static bool holds(const rules::AnyOf& group, const rules::Subject& subject) noexcept {
    for (const rules::Test& t : group.span()) {
      if (rules::find(t, subject) != text::npos) return true;
    }
    return group.count == 0;
  }
  std::array<Gate, N> gates_{};
  SlotMask gateMask_ = 0;
  bool anyAlways_ = false;
};

constexpr std::size_t combinedCount(std::span<const Source> sources) {
  std::size_t n = 0;
  for (const Source& s : sources) {
    for (const rules::Rule& rule : s.rules) n += rule.combined();
  }
  if (firstGateSlot(sources) + n > kMaxSlots) throw "too many slots";
  return n;
}

template <const auto& Sources>
constexpr auto gates() {
  return Gates<combinedCount(Sources)>(Sources);
}

}  // namespace quorvex::fast

#endif  // QUORVEX_FAST_GATES_H
