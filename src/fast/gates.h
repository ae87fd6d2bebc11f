// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// Combined rules in the one-pass form: a gate group found by the scan, the rule decided after it.
#ifndef QUORVEX_FAST_GATES_H
#define QUORVEX_FAST_GATES_H

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>
#include <utility>

#include "fast/field_matcher.h"
#include "fast/slots.h"
#include "rules/rules.h"
#include "text/text.h"

namespace quorvex::fast {

// Whether a combined rule has a gate, and of one that has, the group that the scan looks for
// (`opening`) or the other one, its partner. (A reference rather than a pointer that could be
// null: some compilers' null-pointer checks under sanitizers keep a pointer test out of constant
// evaluation.)
constexpr bool hasGate(const rules::Rule& rule) { return gateGroup(rule) != GateGroup::None; }
constexpr const rules::AnyOf& gateSide(const rules::Rule& rule, bool opening) {
  return (gateGroup(rule) == GateGroup::First) == opening ? rule.first : rule.second;
}

// Calls f(rule) for every combined rule of the sources, in the order of their gate slots.
template <typename F>
constexpr void forEachCombined(std::span<const Source> sources, F&& f) {
  for (const Source& s : sources) {
    for (const rules::Rule& rule : s.rules) {
      if (rule.combined()) f(rule, s.slot);
    }
  }
}

constexpr std::size_t combinedCount(std::span<const Source> sources) {
  std::size_t n = 0;
  forEachCombined(sources, [&](const rules::Rule&, std::size_t) { ++n; });
  if (firstGateSlot(sources) + n > kMaxSlots) throw "too many slots";
  return n;
}

// The tests of every partner group, or (`opening`) of every group that opens a gate.
constexpr std::size_t groupTestCount(std::span<const Source> sources, bool opening) {
  std::size_t n = 0;
  forEachCombined(sources, [&](const rules::Rule& rule, std::size_t) {
    if (hasGate(rule)) n += gateSide(rule, opening).count;
  });
  return n;
}

namespace detail {

// The groups' tests as plain rules, gate by gate, for matchers of their own.
constexpr rules::Test groupTest(std::span<const Source> sources, bool opening, std::size_t k) {
  rules::Test found{};
  std::size_t n = 0;
  forEachCombined(sources, [&](const rules::Rule& rule, std::size_t) {
    if (hasGate(rule)) {
      for (const rules::Test& t : gateSide(rule, opening).span()) {
        if (n++ == k) found = t;
      }
    }
  });
  return found;
}
template <const auto& Sources, bool Opening, std::size_t... K>
constexpr auto groupRules(std::index_sequence<K...>) {
  return std::array<rules::Rule, sizeof...(K)>{rules::Rule(groupTest(Sources, Opening, K).mode,
                                                           groupTest(Sources, Opening, K).field,
                                                           groupTest(Sources, Opening, K).pattern)...};
}
template <const auto& Sources>
inline constexpr auto kPartnerRules =
    groupRules<Sources, false>(std::make_index_sequence<groupTestCount(Sources, false)>{});
// Every text a partner is searched in holds its gate's group: its units make poor keys there.
template <const auto& Sources>
inline constexpr auto kOpeningRules =
    groupRules<Sources, true>(std::make_index_sequence<groupTestCount(Sources, true)>{});

// One source a gate: the rules of one of its groups, and the gate's number as their slot.
template <const auto& Sources, bool Opening>
constexpr auto gateSources(std::span<const rules::Rule> rules) {
  std::array<Source, combinedCount(Sources)> sources{};
  std::size_t gate = 0;
  std::size_t at = 0;
  forEachCombined(Sources, [&](const rules::Rule& rule, std::size_t) {
    const std::size_t count = hasGate(rule) ? gateSide(rule, Opening).count : 0;
    sources[gate] = Source{rules.subspan(at, count), static_cast<std::uint8_t>(gate)};
    at += count;
    ++gate;
  });
  return sources;
}
template <const auto& Sources>
inline constexpr auto kPartnerSources = gateSources<Sources, false>(kPartnerRules<Sources>);
template <const auto& Sources>
inline constexpr auto kOpeningSources = gateSources<Sources, true>(kOpeningRules<Sources>);

constexpr bool searchesField(std::span<const Source> sources, rules::Field field) {
  bool any = false;
  forEachSearch(sources, [&](const rules::Test& t, std::size_t) { any = any || t.field == field; });
  return any;
}

// The matcher of one field's partner tests, or nothing where there are none.
struct NoPartners {};
template <const auto& Sources, rules::Field F>
constexpr auto partnerMatcher() {
  if constexpr (searchesField(kPartnerSources<Sources>, F)) {
    return fieldMatcher<kPartnerSources<Sources>, F, kOpeningSources<Sources>>();
  } else {
    return NoPartners{};
  }
}

}  // namespace detail

// Decides the combined rules whose gate opened (and those without a gate) on the complete texts,
// and marks their sources' slots. An open gate means that the scan found one of its group's
// tests, so that group holds and only its partner is left to search. The gate group can be a
// name that clean texts carry too ("Morph"), so this is what most openings cost: the partners
// are searched by matchers built like the scan's own, one a field over every partner of it, each
// over the whole text at once, and only in the fields an open gate needs.
template <const auto& Sources>
class Gates {
 public:
  constexpr Gates() {
    std::size_t gate = firstGateSlot(Sources);
    std::size_t n = 0;
    for (const Source& s : Sources) {
      for (const rules::Rule& rule : s.rules) {
        if (!rule.combined()) continue;
        const GateGroup group = gateGroup(rule);
        (group == GateGroup::None ? alwaysMask_ : gateMask_) |= bit(gate);
        Gate g{&rule, static_cast<std::uint8_t>(gate++), s.slot, group, 0, true};
        if (hasGate(rule)) {
          const rules::AnyOf& partner = gateSide(rule, false);
          for (const rules::Test& t : partner.span())
            g.fields = static_cast<std::uint8_t>(g.fields | fieldBit(t.field));
          g.holdsEmpty = partner.count == 0;
        }
        gates_[n++] = g;
      }
    }
  }

  // Whether settle() has anything to decide: a gate opened, or a rule without a gate waits. Nearly
  // every call answers no, so a caller asks first and makes the texts' subject only then.
  QUORVEX_FAST_INLINE bool opened(const Found& found) const noexcept {
    return (found.once & gateMask_) != 0 || alwaysMask_ != 0;
  }

  void settle(Found& found, const rules::Subject& subject) const noexcept {
    if (!opened(found)) return;
    Found partners;             // slot n: gate n's partner hit
    std::uint8_t searched = 0;  // fields whose partners have been searched
    // The gates that opened and the rules without one, in the order of their slots.
    for (SlotMask left = (found.once & gateMask_) | alwaysMask_; left != 0; left &= left - 1) {
      const std::size_t n = static_cast<std::size_t>(std::countr_zero(left)) - kFirstGate;
      const Gate& g = gates_[n];
      if (found.has(g.target)) continue;  // its list has hit already
      if (g.group == GateGroup::None) {
        if (rules::evaluate(*g.rule, 0, subject)) found.mark(g.target);
        continue;
      }
      if (const std::uint8_t fields = g.fields & ~searched; fields != 0) {
        searchPartners(fields, subject, partners);
        searched |= fields;
      }
      if (g.holdsEmpty || partners.has(n)) found.mark(g.target);
    }
  }

 private:
  static constexpr std::size_t kFirstGate = firstGateSlot(Sources);
  static constexpr std::size_t kCount = combinedCount(Sources);
  static constexpr unsigned fieldBit(rules::Field f) { return 1U << static_cast<unsigned>(f); }

  struct Gate {
    const rules::Rule* rule = nullptr;
    std::uint8_t gate = 0;
    std::uint8_t target = 0;
    GateGroup group = GateGroup::None;  // None: no gate, decided after every scan
    std::uint8_t fields = 0;            // the fields its partner's tests search, one bit each
    bool holdsEmpty = true;             // a rule of one group: an open gate is all it needs
  };

  template <rules::Field F, typename Matcher>
  static void searchIn(const Matcher& matcher, std::uint8_t fields, const rules::Subject& subject,
                       Found& partners) noexcept {
    if constexpr (!std::is_same_v<Matcher, detail::NoPartners>) {
      if ((fields & fieldBit(F)) != 0) matcher.scan(subject[F], partners, 0);
    }
  }
  void searchPartners(std::uint8_t fields, const rules::Subject& subject, Found& partners) const noexcept {
    searchIn<rules::Field::UserName>(userName_, fields, subject, partners);
    searchIn<rules::Field::ModString>(modString_, fields, subject, partners);
    searchIn<rules::Field::ClientVersion>(clientVersion_, fields, subject, partners);
    searchIn<rules::Field::Message>(message_, fields, subject, partners);
    searchIn<rules::Field::UserHash>(userHash_, fields, subject, partners);
  }
  static_assert(rules::kFieldCount == 5, "every field has its partner matcher");

  std::array<Gate, kCount> gates_{};
  SlotMask gateMask_ = 0;    // the gate slots of the rules with a gate
  SlotMask alwaysMask_ = 0;  // and of those without, decided after every scan
  decltype(detail::partnerMatcher<Sources, rules::Field::UserName>()) userName_ =
      detail::partnerMatcher<Sources, rules::Field::UserName>();
  decltype(detail::partnerMatcher<Sources, rules::Field::ModString>()) modString_ =
      detail::partnerMatcher<Sources, rules::Field::ModString>();
  decltype(detail::partnerMatcher<Sources, rules::Field::ClientVersion>()) clientVersion_ =
      detail::partnerMatcher<Sources, rules::Field::ClientVersion>();
  decltype(detail::partnerMatcher<Sources, rules::Field::Message>()) message_ =
      detail::partnerMatcher<Sources, rules::Field::Message>();
  decltype(detail::partnerMatcher<Sources, rules::Field::UserHash>()) userHash_ =
      detail::partnerMatcher<Sources, rules::Field::UserHash>();
};

template <const auto& Sources>
constexpr auto gates() {
  return Gates<Sources>();
}

}  // namespace quorvex::fast

#endif  // QUORVEX_FAST_GATES_H
