// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// The per-field matcher of the one-pass scan, built at compile time from a classifier's sources.
#ifndef QUORVEX_FAST_FIELD_MATCHER_H
#define QUORVEX_FAST_FIELD_MATCHER_H

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <type_traits>

#include "fast/codes.h"
#include "fast/kernel.h"
#include "fast/slots.h"
#include "rules/rules.h"
#include "text/fold.h"
#include "text/text.h"

namespace quorvex::fast {

using text::asciiLower;
using text::foldUnit;

// Set bits of a word without relying on a popcount instruction (the library targets the base
// instruction set); only counted when a filter bit is set, which ordinary text rarely meets.
constexpr unsigned bitCount(std::uint64_t x) noexcept {
  x = x - ((x >> 1) & 0x5555555555555555ULL);
  x = (x & 0x3333333333333333ULL) + ((x >> 2) & 0x3333333333333333ULL);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
  return static_cast<unsigned>((x * 0x0101010101010101ULL) >> 56);
}

inline constexpr unsigned kGramBits = 17;  // 131072 buckets for the four-unit grams
inline constexpr std::uint32_t kGramMultiplier = 0x9E3779B1U;
constexpr std::uint32_t gramBucket(std::uint32_t window) noexcept {
  return (window * kGramMultiplier) >> (32 - kGramBits);
}

constexpr bool wholeText(rules::Mode m) noexcept {
  return m == rules::Mode::EqualsNoCaseShell || m == rules::Mode::EqualsNoCaseAscii;
}

// The sizes a field's matcher needs; computed from the sources before the matcher is built.
// Patterns of one or two units are few; up to this many are compared with the window directly.
inline constexpr std::size_t kMaxTiny = 4;

// The gram scan probes its filters at every other unit only, the odd places of a text, and at a
// text's last unit where that stands at an even place. So a pattern of five units or more is
// filed under two consecutive grams of it, one of which ends at an odd place wherever the
// pattern stands. A pattern of four is filed under its own gram, and, for where it ends at an
// even place, under every gram of the unit before it and its first three: a copy for every code
// that unit can have. A pattern of three under every gram of the unit before it and its three
// (ending where it ends: at an odd place, or at the last unit) and every gram of its three and
// the unit after it (ending one place further, odd where the pattern ends at an even place).
// Searches of one or two units are compared at both places of each probe.
inline constexpr std::size_t kUnitCopies = 256;

// A block of the scan by rare units compares only the units that can begin a hit there: a
// unit that stands at place p of every pattern filed under it is looked for only from place p
// of a text on, so that the digits late in a long pattern ("zKavo Compat v0.40") are not
// compared in the first blocks of a text, where a client's own version holds such digits. The
// units are ordered by that place, and the first blocks compare a prefix of them.
inline constexpr std::size_t kEarlyBlocks = 2;

struct Shape {
  std::size_t rare = 0;                            // distinct rare units, when the field is scanned by them (below)
  std::array<std::size_t, kEarlyBlocks> rareIn{};  // of them, those compared in the first blocks
  std::size_t entries = 0;                         // filter entries of substring searches
  std::size_t tiny = 0;                            // searches of one or two units compared with the window
  std::size_t wholes = 0;                          // whole-text comparisons
  std::size_t pool = 0;                            // pattern units
  std::size_t grams = 0;                           // four-unit grams of the patterns of four units or more
  bool pairs = false;                              // more searches of two units than kMaxTiny
  bool singles = false;                            // more searches of one unit than kMaxTiny
  bool tinySingles = false;                        // a search of one unit among the tiny ones
};

// A field of few substring searches is scanned by rare units instead of grams: each pattern is
// filed under one of its units that ordinary text seldom holds, a block of eight units is
// compared with all those units at once, and only where one of them occurs are the patterns
// filed under it verified around it. A case-blind pattern is filed under a unit below 0x100 that
// nothing but its case pair folds together with: an ASCII letter under both its cases (but k and
// s, which the Kelvin sign and the long s fold to), any other such unit as it is (digits, signs,
// the multiplication sign); a case-blind pattern without such a unit keeps its field on the
// grams. Where there are no blocks the grams serve every field.
inline constexpr std::size_t kMaxRareUnits = 12;
inline constexpr std::size_t kMaxRareSearches = 32;

// How many code units fold to each unit below 0x100 (0 for the units that fold elsewhere).
inline constexpr std::array<std::uint8_t, 256> kFoldedTogether = [] {
  std::array<std::uint8_t, 256> count{};
  for (std::uint32_t u = 0; u <= 0xFFFF; ++u) {
    const char16_t folded = foldUnit(static_cast<char16_t>(u));
    if (folded < 0x100) ++count[folded];
  }
  return count;
}();

// How common a unit is in peer texts, higher for more common ones.
constexpr unsigned unitCommonness(char16_t u) noexcept {
  if ((u >= u'a' && u <= u'z') || u == u' ') return 8;
  if (u == u'.' || u == u',' || u == u'!' || u == u'?' || u == u':') return 6;
  if (u >= u'0' && u <= u'9') return 5;
  if (u >= u'A' && u <= u'Z') return 4;
  return u < 0x80 ? 2 : 3;
}

constexpr bool asciiLetter(char16_t u) noexcept { return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z'); }
constexpr char16_t asciiUpper(char16_t u) noexcept {
  return (u >= u'a' && u <= u'z') ? static_cast<char16_t>(u - 0x20) : u;
}

// Whether a case-blind pattern can be filed under `u` (see above).
constexpr bool caseBlindRare(char16_t u) noexcept {
  if (u == 0 || u >= 0x100) return false;
  if (asciiLetter(u)) return kFoldedTogether[text::asciiLower(u)] == 2;
  return foldUnit(u) == u && kFoldedTogether[u] == 1;
}

struct RareUnits {
  std::array<char16_t, kMaxRareUnits> units{};
  std::array<std::size_t, kMaxRareUnits> firstAt{};  // the least place of each unit in its patterns
  std::size_t count = 0;
  bool fits = QUORVEX_FAST_BLOCKS != 0;  // every pattern has a unit to be filed under, few of both
  std::size_t searches = 0;
  std::size_t entries = 0;  // a case-blind pattern under a letter is filed under both cases

  constexpr std::size_t indexOf(char16_t u) const noexcept {
    for (std::size_t r = 0; r < count; ++r) {
      if (units[r] == u) return r;
    }
    return count;
  }
  // Adds `u` (and its other case, when `bothCases`), standing at place `at` of a pattern; false
  // when there is no room.
  constexpr bool add(char16_t u, bool bothCases, std::size_t at) {
    for (const char16_t v : {bothCases ? text::asciiLower(u) : u, bothCases ? asciiUpper(u) : u}) {
      if (const std::size_t r = indexOf(v); r < count) {
        firstAt[r] = at < firstAt[r] ? at : firstAt[r];
        continue;
      }
      if (count == kMaxRareUnits) return false;
      firstAt[count] = at;
      units[count++] = v;
    }
    return true;
  }
  // The units in the order the blocks compare them: by their least place, table order within.
  constexpr std::array<std::size_t, kMaxRareUnits> order() const {
    std::array<std::size_t, kMaxRareUnits> o{};
    for (std::size_t r = 0; r < count; ++r) o[r] = r;
    for (std::size_t r = 1; r < count; ++r) {
      for (std::size_t k = r; k > 0 && firstAt[o[k]] < firstAt[o[k - 1]]; --k) {
        const std::size_t t = o[k];
        o[k] = o[k - 1];
        o[k - 1] = t;
      }
    }
    return o;
  }
  // How many units the block from place `base` compares: those that can stand in it.
  constexpr std::size_t comparedFrom(std::size_t base) const {
    std::size_t n = 0;
    for (std::size_t r = 0; r < count; ++r) n += firstAt[r] < base + 8 ? 1 : 0;
    return n;
  }
};

// Where in `p` the unit it is filed under stands: the rarest, and one that few other patterns
// hold (a unit that many rules build on, like a letter of the client's own name, is common in
// clean texts too and would verify them all at every occurrence), preferring one that an
// earlier pattern is filed under already (every distinct unit costs a comparison per block); the
// first of equals. `holders(u)` tells how many patterns of the field hold u, `known(u)` whether
// the texts scanned are known to hold it, which makes it the worst of keys; p.size() when a
// case-blind pattern has no unit to be filed under.
template <typename Holders, typename Known>
constexpr std::size_t pickRare(std::u16string_view p, bool caseBlind, const RareUnits& chosen, Holders&& holders,
                               Known&& known) {
  std::size_t best = p.size();
  unsigned bestCost = ~0U;
  for (std::size_t at = 0; at < p.size(); ++at) {
    if (caseBlind && !caseBlindRare(p[at])) continue;
    const std::size_t others = holders(p[at]) - 1;
    const unsigned cost = 2 * unitCommonness(caseBlind ? text::asciiLower(p[at]) : p[at]) +
                          (chosen.indexOf(p[at]) < chosen.count ? 0U : 3U) +
                          (caseBlind && asciiLetter(p[at]) ? 3U : 0U) +  // two compares
                          3U * static_cast<unsigned>(others < 7 ? others : 7) + (known(p[at]) ? 64U : 0U);
    if (cost < bestCost) {
      bestCost = cost;
      best = at;
    }
  }
  return best;
}

// Calls f(test, slot, at) for every substring search of the field, with the place of the unit it
// is filed under; the units chosen, and whether the field goes by them. The tests of `known`
// are not searched: a search is made only in texts known to hold one of the known tests of its
// slot (a combined rule's other group, when this one is searched only where that one was
// found), so their units are avoided.
template <typename F>
constexpr RareUnits forEachRarePick(std::span<const Source> sources, rules::Field field, F&& f,
                                    std::span<const Source> known = {}) {
  RareUnits r;
  forEachSearch(sources, [&](const rules::Test& t, std::size_t) {
    if (t.field == field && !wholeText(t.mode)) ++r.searches;
  });
  r.fits = r.fits && r.searches > 0 && r.searches <= kMaxRareSearches;
  if (!r.fits) return r;  // and no picking, which costs the compiler more than the grams do
  const auto holders = [&](char16_t u) {
    std::size_t n = 0;
    forEachSearch(sources, [&](const rules::Test& t, std::size_t) {
      if (t.field == field && !wholeText(t.mode) && t.pattern.find(u) != std::u16string_view::npos) ++n;
    });
    return n;
  };
  forEachSearch(sources, [&](const rules::Test& t, std::size_t slot) {
    if (t.field != field || wholeText(t.mode) || !r.fits) return;
    const bool caseBlind = t.mode != rules::Mode::Contains;
    const auto isKnown = [&](char16_t u) {
      bool held = false;
      forEachSearch(known, [&](const rules::Test& k, std::size_t knownSlot) {
        for (const char16_t c : k.pattern) {
          held = held || (knownSlot == slot && k.field == field && foldUnit(c) == foldUnit(u));
        }
      });
      return held;
    };
    const std::size_t at = pickRare(t.pattern, caseBlind, r, holders, isKnown);
    const bool bothCases = caseBlind && at < t.pattern.size() && asciiLetter(t.pattern[at]);
    if (at == t.pattern.size() || !r.add(t.pattern[at], bothCases, at)) {
      r.fits = false;
      return;
    }
    r.entries += bothCases ? 2 : 1;
    f(t, slot, at);
  });
  return r;
}

constexpr Shape shapeOf(std::span<const Source> sources, rules::Field field, std::span<const Source> known = {}) {
  Shape shape;
  const RareUnits rare = forEachRarePick(
      sources, field, [](const rules::Test&, std::size_t, std::size_t) {}, known);
  if (rare.fits) {
    shape.rare = rare.count;
    shape.entries = rare.entries;
    for (std::size_t b = 0; b < kEarlyBlocks; ++b) shape.rareIn[b] = rare.comparedFrom(8 * b);
  }
  forEachSearch(sources, [&](const rules::Test& t, std::size_t slot) {
    if (t.field != field) return;
    if (t.pattern.empty() || t.pattern.size() > 255 || slot >= kMaxSlots) throw "pattern or slot out of range";
    shape.pool += t.pattern.size();
    if (wholeText(t.mode)) {
      ++shape.wholes;
      return;
    }
    if (rare.fits) return;
    const std::size_t length = t.pattern.size();
    if (length <= 2 && shape.tiny < kMaxTiny) {
      ++shape.tiny;
      shape.tinySingles = shape.tinySingles || length == 1;
    } else if (length <= 2) {
      ++shape.entries;
      (length == 1 ? shape.singles : shape.pairs) = true;
    } else {
      shape.entries += length == 3 ? 2 * kUnitCopies : length == 4 ? 1 + kUnitCopies : 2;
      if (length >= 4) shape.grams += length - 3;
    }
  });
  return shape;
}

// Up to this many whole-text rules of a field are compared one after the other.
inline constexpr std::size_t kFewWholes = 4;

// What the scan loops return besides a length.
inline constexpr std::size_t kStopped = ~std::size_t{0};   // a stop slot hit
inline constexpr std::size_t kGoOn = ~std::size_t{0} - 1;  // not done yet

// How the scan by rare units reads a raw text: one unit at a time, or by blocks of eight that
// never cross a page and may reach past the NUL (kernel.h). Misaligned raw texts, which no host
// hands over, go one unit at a time either way.
enum class RawRead : std::uint8_t { UnitByUnit, InBlocks };
inline constexpr RawRead kRawRead = QUORVEX_FAST_RAW_BLOCKS ? RawRead::InBlocks : RawRead::UnitByUnit;

// A visitor that looks at nothing.
struct NoVisit {
  constexpr void operator()(char16_t) const noexcept {}
};

// The result of scanning one text.
struct Scanned {
  text::View text;  // the text up to its first NUL; empty when stopped
  bool stopped;     // a slot of the stop mask hit, and the scan ended there
};

template <Shape S>
class FieldMatcher {
 public:
  static constexpr Shape kShape = S;

  // The builder, in its steps: collect the searches and pick their keys, order the entries by
  // key, drop the copies that would count one occurrence twice, file each key's run in its
  // filter, order the whole-text rules, and number the filters' runs.
  // `known`: tests that every text scanned is known to hold (forEachRarePick).
  constexpr FieldMatcher(std::span<const Source> sources, rules::Field field, std::span<const Source> known = {}) {
    Keys keys{};
    collect(sources, field, keys);
    if constexpr (S.rare > 0) {
      fileRare(sources, field, keys, known);
    } else {
      orderByKey(keys);
      const std::size_t used = dropCopies(keys);
      fileRuns(keys, used);
    }
    orderWholes();
    grams_.rank(0);
    pairs_.rank(grams_.total);
    singles_.rank(grams_.total + pairs_.total);
  }

  // Scans `t` up to its end or its first NUL. `visit` sees every unit before it, in order, so
  // that a structural test that walks the text can ride on the same pass.
  template <typename Visit = NoVisit>
  Scanned scan(text::View t, Found& found, SlotMask stop, Visit&& visit = {}) const noexcept {
    std::size_t n = 0;
    if constexpr (S.entries == 0 && S.tiny == 0 && S.rare == 0 && std::is_same_v<std::decay_t<Visit>, NoVisit>) {
      n = lengthOnly<true>(t.data(), t.data() + t.size(), found, stop);
    } else {
      n = run<true>(t.data(), t.data() + t.size(), found, stop, visit);
    }
    return n == kStopped ? Scanned{{}, true} : Scanned{{t.data(), n}, false};
  }
  // Scans a raw text up to its NUL. A field scanned by rare units reads it by blocks that stay
  // within a page where the build allows it (kernel.h), otherwise one unit at a time; the tests
  // name the way to hold both to one answer. The gram scan reads a raw text one unit at a time:
  // on the short texts of peers, blocks with their NUL and page tests did not pay there.
  template <RawRead Read = kRawRead, typename Visit = NoVisit>
  Scanned scan(const char16_t* raw, Found& found, SlotMask stop, Visit&& visit = {}) const noexcept {
    std::size_t n = 0;
    if constexpr (S.entries == 0 && S.tiny == 0 && std::is_same_v<std::decay_t<Visit>, NoVisit>) {
      n = lengthOnly<false>(raw, nullptr, found, stop);
    } else {
      n = run<false, Read>(raw, nullptr, found, stop, visit);
    }
    return n == kStopped ? Scanned{{}, true} : Scanned{{raw, n}, false};
  }

 private:
  struct Entry {
    std::uint16_t pool;   // first unit of the pattern in the pool
    std::uint8_t length;  // units of the pattern
    std::uint8_t back;    // from the pattern's first unit to the unit where its key is complete
    std::uint8_t slot;
    bool exact;          // Contains: units as they are; otherwise folded
    bool atEnd = false;  // the copies that the probe at a text's last unit looks for
    // A gram entry's codes, as the window holds them where its key is complete, and which of
    // them it knows (a copy does not know the unit before or after the pattern): a window that
    // differs there fell into the bucket by its hash alone, and is passed over without reading
    // the text. Zero for the other entries.
    std::uint32_t codes = 0;
    std::uint32_t known = 0;
  };
  struct Whole {
    std::uint16_t pool;
    std::uint8_t length;
    std::uint8_t slot;
    bool shell;       // EqualsNoCaseShell: folded; otherwise only A to Z folded
    char16_t first;   // the first unit, folded by the rule's case rule
    char16_t second;  // the second one, NUL for a one-unit pattern
  };

  // A search of one or two units: its codes, compared with the newest codes of the window.
  struct Tiny {
    std::uint32_t key;
    std::uint32_t shift;  // 16 for two units, 24 for one
    Entry entry;
  };

  template <std::size_t Words>
  struct Filter {
    std::array<std::uint64_t, Words> bits{};
    std::array<std::uint16_t, Words> before{};  // run number of the first set bit of each word
    std::size_t total = 0;

    constexpr void set(std::uint32_t k) {
      if (k / 64 >= Words) throw "filter key out of range";
      bits[k / 64] |= std::uint64_t{1} << (k % 64);
    }
    constexpr void rank(std::size_t base) {
      std::size_t n = base;
      for (std::size_t w = 0; w < Words; ++w) {
        before[w] = static_cast<std::uint16_t>(n);
        n += bitCount(bits[w]);
      }
      total = n - base;
    }
    // The run of entries of key `k`, or -1 when no entry has that key.
    constexpr int probe(std::uint32_t k) const noexcept {
      const std::uint64_t word = bits[k / 64];
      if (((word >> (k % 64)) & 1U) == 0) [[likely]]
        return -1;
      return static_cast<int>(before[k / 64] + bitCount(word & ((std::uint64_t{1} << (k % 64)) - 1)));
    }
  };

  static constexpr char16_t poolUnit(rules::Mode m, char16_t u) {
    switch (m) {
      case rules::Mode::Contains:
        return u;
      case rules::Mode::EqualsNoCaseAscii:
        return asciiLower(u);
      default:
        return foldUnit(u);
    }
  }
  static constexpr char16_t asciiLower(char16_t u) noexcept {
    return (u >= u'A' && u <= u'Z') ? static_cast<char16_t>(u + 0x20) : u;
  }
  static constexpr std::uint32_t window(std::u16string_view p, std::size_t at) {
    std::uint32_t w = 0;
    for (std::size_t k = 0; k < 4; ++k) w |= std::uint32_t{codeOf(p[at + k])} << (8 * k);
    return w;
  }
  static constexpr std::uint32_t pairKey(char16_t a, char16_t b) { return codeOf(a) | (std::uint32_t{codeOf(b)} << 8); }
  static constexpr bool wholeBefore(const Whole& a, const Whole& b) {
    if (a.shell != b.shell) return !a.shell;
    return keyOf(a) < keyOf(b);
  }

  // Letters are what ordinary nicknames and mod strings are made of, so grams of letters and
  // spaces make poor anchors; digits, dots and signs make good ones. A gram across a space joins
  // two words, which is rarer than the inside of one: words such as "final", "build" or a
  // popular mod's name stand in clean texts of every kind.
  static constexpr unsigned commonness(std::uint32_t w) {
    unsigned c = 0;
    for (int k = 0; k < 4; ++k) {
      const auto b = static_cast<std::uint8_t>(w >> (8 * k));
      if (b >= u'a' && b <= u'z')
        c += 2;
      else if (b == u' ')
        c += k == 0 || k == 3 ? 2 : 1;
      else if (b >= u'0' && b <= u'9')
        c += 1;
    }
    return c;
  }

  // Each entry's filter key, while the matcher is built.
  struct Keys {
    std::array<std::uint32_t, S.entries + 1> key{};
    std::array<std::uint8_t, S.entries + 1> kind{};  // 0 gram, 1 pair, 2 single
  };

  // Every search of the field: its pattern into the pool, the whole-text rules and the tiny ones
  // aside, every other one an entry with its filter key.
  constexpr void collect(std::span<const Source> sources, rules::Field field, Keys& keys) {
    std::size_t pool = 0;
    std::size_t entries = 0;
    std::size_t wholes = 0;
    std::size_t tiny = 0;
    Occupied occupied{};  // gram buckets that hold an entry already
    // No grams for a field scanned by rare units.
    const Grams grams = S.rare > 0 ? Grams{} : gramsOf(sources, field);
    forEachSearch(sources, [&](const rules::Test& t, std::size_t slot) {
      if (t.field != field) return;
      const auto at = static_cast<std::uint16_t>(pool);
      for (const char16_t u : t.pattern) pool_[pool++] = poolUnit(t.mode, u);
      const auto length = static_cast<std::uint8_t>(t.pattern.size());
      if (wholeText(t.mode)) {
        wholes_[wholes++] = Whole{at,
                                  length,
                                  static_cast<std::uint8_t>(slot),
                                  t.mode == rules::Mode::EqualsNoCaseShell,
                                  poolUnit(t.mode, t.pattern[0]),
                                  length > 1 ? poolUnit(t.mode, t.pattern[1]) : u'\0'};
        return;
      }
      Entry e{at, length, 0, static_cast<std::uint8_t>(slot), t.mode == rules::Mode::Contains};
      if constexpr (S.rare > 0) {
        keys.key[entries++] = at;  // the pool place; filed by fileRare, in the same order
        return;
      }
      if (length <= 2 && tiny < S.tiny) {
        e.back = static_cast<std::uint8_t>(length - 1);
        const std::uint32_t k = length == 2 ? pairKey(t.pattern[0], t.pattern[1]) : codeOf(t.pattern[0]);
        tiny_[tiny++] = Tiny{k, length == 2 ? 16U : 24U, e};
        // Every place a probe compares a pair at holds the unit before the probed place, as
        // the pair's first or second unit; a single unit stands there or at the probed place.
        for (const char16_t u : t.pattern) tinyAt_[codeOf(u)] = true;
        return;
      }
      // Files `e` with its key complete `back` units from the pattern's start, under `key`, of
      // which it knows the codes of `known`.
      const auto file = [&](std::uint32_t key, std::size_t back, bool atEnd, std::uint32_t known = ~0U) {
        e.back = static_cast<std::uint8_t>(back);
        e.atEnd = atEnd;
        e.codes = key & known;
        e.known = known;
        keys.key[entries] = gramBucket(key);
        keys.kind[entries] = 0;
        occupied.set(keys.key[entries]);
        entries_[entries++] = e;
      };
      const auto codes = [&](std::size_t from) {  // the codes from `from`, in a window's places
        std::uint32_t w = 0;
        for (std::size_t k = from; k < length && k < from + 4; ++k)
          w |= std::uint32_t{codeOf(t.pattern[k])} << (8 * (k - from));
        return w;
      };
      if (length >= 5) {
        const std::size_t anchor = pickAnchor(t.pattern, occupied, grams);
        file(window(t.pattern, anchor), anchor + 3, false);
        file(window(t.pattern, anchor + 1), anchor + 4, false);
        return;
      }
      if (length == 4) {
        file(window(t.pattern, 0), 3, false);
        // Whatever unit (or the text's start, code 0) stands before it.
        for (std::uint32_t before = 0; before < kUnitCopies; ++before) {
          file(before | (codes(0) << 8), 2, false, 0xFFFFFF00U);
        }
        return;
      }
      if (length == 3) {
        for (std::uint32_t before = 0; before < kUnitCopies; ++before) {
          file(before | (codes(0) << 8), 2, true, 0xFFFFFF00U);
        }
        for (std::uint32_t after = 0; after < kUnitCopies; ++after)
          file(codes(0) | (after << 24), 3, false, 0x00FFFFFFU);
        return;
      }
      if (length >= 2) {
        e.back = static_cast<std::uint8_t>(length - 1);
        keys.key[entries] = pairKey(t.pattern[length - 2], t.pattern[length - 1]);
        keys.kind[entries] = 1;
      } else {
        keys.key[entries] = codeOf(t.pattern[0]);
        keys.kind[entries] = 2;
      }
      entries_[entries++] = e;
    });
  }

  // Orders the entries by filter and key, so that each set bit owns a contiguous run: a radix
  // sort of seven bits a pass, which keeps table order within a run and stays cheap enough for
  // every compiler's constant evaluation.
  constexpr void orderByKey(Keys& keys) {
    std::array<std::uint16_t, S.entries + 1> order{};
    {
      for (std::size_t i = 0; i < S.entries; ++i) order[i] = static_cast<std::uint16_t>(i);
      std::array<std::uint16_t, S.entries + 1> next{};
      for (unsigned shift = 0; shift < 21; shift += 7) {
        std::array<std::uint16_t, 129> start{};
        for (std::size_t i = 0; i < S.entries; ++i) ++start[((sortKey(keys.kind[i], keys.key[i]) >> shift) & 127U) + 1];
        for (std::size_t d = 0; d < 128; ++d) start[d + 1] = static_cast<std::uint16_t>(start[d + 1] + start[d]);
        for (std::size_t i = 0; i < S.entries; ++i) {
          const std::uint16_t e = order[i];
          next[start[(sortKey(keys.kind[e], keys.key[e]) >> shift) & 127U]++] = e;
        }
        order = next;
      }
    }
    {
      const std::array<Entry, S.entries + 1> unordered = entries_;
      const Keys unorderedKeys = keys;
      for (std::size_t i = 0; i < S.entries; ++i) {
        entries_[i] = unordered[order[i]];
        keys.key[i] = unorderedKeys.key[order[i]];
        keys.kind[i] = unorderedKeys.kind[order[i]];
      }
    }
  }

  // Copies of one short pattern that fell into one bucket with the same place of its key would
  // find its occurrences twice there: keeps one. The number of entries left.
  constexpr std::size_t dropCopies(Keys& keys) {
    std::size_t used = 0;
    for (std::size_t i = 0; i < S.entries; ++i) {
      bool copy = false;
      for (std::size_t j = used; j > 0 && keys.kind[j - 1] == keys.kind[i] && keys.key[j - 1] == keys.key[i]; --j) {
        copy = copy || (entries_[j - 1].pool == entries_[i].pool && entries_[j - 1].back == entries_[i].back);
      }
      if (copy) continue;
      entries_[used] = entries_[i];
      keys.key[used] = keys.key[i];
      keys.kind[used] = keys.kind[i];
      ++used;
    }
    return used;
  }

  // Sets each run's key in its filter and records where the run starts.
  constexpr void fileRuns(const Keys& keys, std::size_t used) {
    std::size_t runs = 0;
    for (std::size_t i = 0; i < used; ++i) {
      if (i > 0 && keys.kind[i] == keys.kind[i - 1] && keys.key[i] == keys.key[i - 1]) continue;
      runStart_[runs++] = static_cast<std::uint16_t>(i);
      switch (keys.kind[i]) {
        case 0:
          grams_.set(keys.key[i]);
          break;
        case 1:
          pairs_.set(keys.key[i]);
          break;
        default:
          singles_.set(keys.key[i]);
      }
    }
    runStart_[runs] = static_cast<std::uint16_t>(used);
  }

  // The entries of a field scanned by rare units: each under the unit it is filed under, in runs
  // by unit (table order within a run), and each unit's eight lanes for the block compare.
  constexpr void fileRare(std::span<const Source> sources, rules::Field field, const Keys& keys,
                          std::span<const Source> known) {
    std::array<Entry, S.entries + 1> filed{};
    std::array<char16_t, S.entries + 1> unit{};
    std::array<bool, S.entries + 1> bothCases{};
    std::size_t n = 0;
    const RareUnits rare = forEachRarePick(
        sources, field,
        [&](const rules::Test& t, std::size_t slot, std::size_t at) {
          const bool exact = t.mode == rules::Mode::Contains;
          filed[n] = Entry{static_cast<std::uint16_t>(keys.key[n]), static_cast<std::uint8_t>(t.pattern.size()),
                           static_cast<std::uint8_t>(at), static_cast<std::uint8_t>(slot), exact};
          unit[n] = t.pattern[at];
          bothCases[n] = !exact && asciiLetter(t.pattern[at]);
          ++n;
        },
        known);
    if (!rare.fits || rare.count != S.rare || rare.entries != S.entries)
      throw "rare units changed between shape and build";
    std::size_t used = 0;
    const auto order = rare.order();
    for (std::size_t r = 0; r < S.rare; ++r) {
      const char16_t u = rare.units[order[r]];
      runStart_[r] = static_cast<std::uint16_t>(used);
      rareUnits_[r] = u;
      for (auto& lane : rareLanes_[r]) lane = u;
      for (std::size_t i = 0; i < n; ++i) {
        if (bothCases[i] ? text::asciiLower(unit[i]) == text::asciiLower(u) : unit[i] == u) entries_[used++] = filed[i];
      }
    }
    runStart_[S.rare] = static_cast<std::uint16_t>(used);
  }

  // Whole-text rules: those of the ASCII case rule first, each part by length and first unit.
  constexpr void orderWholes() {
    for (std::size_t i = 1; i < S.wholes; ++i) {
      for (std::size_t j = i; j > 0 && wholeBefore(wholes_[j], wholes_[j - 1]); --j) {
        const Whole w = wholes_[j];
        wholes_[j] = wholes_[j - 1];
        wholes_[j - 1] = w;
      }
    }
    for (std::size_t i = 0; i < S.wholes; ++i) asciiWholes_ += wholes_[i].shell ? 0 : 1;
  }

  // Which gram buckets hold an entry, while the matcher is built.
  struct Occupied {
    std::array<std::uint64_t, (1U << kGramBits) / 64> bits{};
    constexpr void set(std::uint32_t k) { bits[k / 64] |= std::uint64_t{1} << (k % 64); }
    constexpr bool test(std::uint32_t k) const { return ((bits[k / 64] >> (k % 64)) & 1U) != 0; }
  };
  // Filter and key as one number of 21 bits: the kind above the key.
  static constexpr std::uint32_t sortKey(std::uint8_t kind, std::uint32_t key) {
    return (std::uint32_t{kind} << kGramBits) | key;
  }

  // Every gram of the field's patterns of four units or more, sorted: how many patterns share a
  // gram tells how common a word it is in the trade. A name that many rules build on ("Angel",
  // "Mule", the client's own name) is the name of a popular client or mod, common in clean texts
  // too; what a rule adds to it is what makes the rule.
  struct Grams {
    std::array<std::uint32_t, S.grams + 1> sorted{};
    std::size_t count = 0;

    // How many grams of the patterns equal w.
    constexpr std::size_t shared(std::uint32_t w) const {
      std::size_t lo = 0, hi = count;
      while (lo < hi) {  // the first gram not below w
        const std::size_t mid = (lo + hi) / 2;
        if (sorted[mid] < w) {
          lo = mid + 1;
        } else {
          hi = mid;
        }
      }
      std::size_t n = 0;
      while (lo + n < count && sorted[lo + n] == w) ++n;
      return n;
    }
  };
  static constexpr Grams gramsOf(std::span<const Source> sources, rules::Field field) {
    Grams g;
    forEachSearch(sources, [&](const rules::Test& t, std::size_t) {
      if (t.field != field || wholeText(t.mode) || t.pattern.size() < 4) return;
      for (std::size_t at = 0; at + 4 <= t.pattern.size(); ++at) g.sorted[g.count++] = window(t.pattern, at);
    });
    // Least significant byte first, a byte a pass.
    std::array<std::uint32_t, S.grams + 1> next{};
    for (unsigned shift = 0; shift < 32; shift += 8) {
      std::array<std::size_t, 257> start{};
      for (std::size_t i = 0; i < g.count; ++i) ++start[((g.sorted[i] >> shift) & 255U) + 1];
      for (std::size_t d = 0; d < 256; ++d) start[d + 1] += start[d];
      for (std::size_t i = 0; i < g.count; ++i) next[start[(g.sorted[i] >> shift) & 255U]++] = g.sorted[i];
      g.sorted = next;
    }
    return g;
  }

  // The anchors of a pattern of five or more units, two consecutive grams from `at`: those that
  // the fewest other patterns share, then ones whose buckets hold no entry yet, then the least
  // common, then the first (a scan that stops at a hit stops sooner).
  static constexpr std::size_t pickAnchor(std::u16string_view p, const Occupied& occupied, const Grams& grams) {
    const auto cost = [&](std::size_t at) {
      const std::uint32_t w = window(p, at);
      const std::size_t others = grams.shared(w) - 1;
      // A bucket taken by another pattern's gram costs a verification wherever that gram occurs;
      // one taken by the same gram costs nothing more.
      const bool collides = others == 0 && occupied.test(gramBucket(w));
      return 32U * static_cast<unsigned>(others < 7 ? others : 7) + (collides ? 16U : 0U) + commonness(w);
    };
    std::size_t best = 0;
    unsigned bestCost = ~0U;
    unsigned next = cost(0);
    for (std::size_t at = 0; at + 5 <= p.size(); ++at) {
      const unsigned here = next;
      next = cost(at + 1);
      if (here + next < bestCost) {
        bestCost = here + next;
        best = at;
      }
    }
    return best;
  }

  // Verifies the entries of one run at the position `i` where their key became complete; at a
  // text's last unit (`Last`) only the copies kept for it.
  // `w` is the window there, which a gram entry's codes are held to first.
  template <bool Bounded, bool Last = false>
  bool verifyRun(std::size_t run, std::uint32_t w, const char16_t* begin, const char16_t* end, std::size_t i,
                 Found& found, SlotMask stop) const noexcept {
    for (std::size_t r = runStart_[run]; r < runStart_[run + 1]; ++r) {
      if ((Last && !entries_[r].atEnd) || (w & entries_[r].known) != entries_[r].codes) continue;
      if (verify<Bounded>(entries_[r], begin, end, i, found, stop)) return true;
    }
    return false;
  }

  // Verifies one entry whose key became complete at position `i`; true when a stop slot hit.
  template <bool Bounded>
  bool verify(const Entry& e, const char16_t* begin, const char16_t* end, std::size_t i, Found& found,
              SlotMask stop) const noexcept {
    if (i < e.back || found.hasTwice(e.slot)) return false;
    const char16_t* s = begin + (i - e.back);
    if constexpr (Bounded) {
      if (static_cast<std::size_t>(end - s) < e.length) return false;
    }
    // Units past `i` are read only while they match, and no pattern unit is NUL, so an
    // unbounded text is never read past its NUL.
    const char16_t* p = pool_.data() + e.pool;
    std::size_t k = 0;
    if (e.exact) {
      while (k < e.length && s[k] == p[k]) ++k;
    } else {
      while (k < e.length && foldUnit(s[k]) == p[k]) ++k;
    }
    if (k != e.length) return false;
    found.mark(e.slot);
    return (found.once & stop) != 0;
  }

  // The window holds the codes of the last four units, the newest in its high byte (so that a
  // block of codes gives each position's window by one shift).
  //
  // One unit at position i: the window moves on, and at an odd place the filters are probed.
  // True when a stop slot hit.
  template <bool Bounded>
  QUORVEX_FAST_INLINE bool step(std::uint32_t& w, std::uint8_t code, const char16_t* begin, const char16_t* end,
                                std::size_t i, Found& found, SlotMask stop) const noexcept {
    w = (w >> 8) | (std::uint32_t{code} << 24);
    return (i & 1U) != 0 && probe<Bounded>(w, begin, end, i, found, stop);
  }

  // The filters probed with the window that ends at place i: at an odd place the grams, and the
  // searches of one or two units that end at i and at i - 1; at a text's last unit, where it
  // stands at an even place (`Last`), the copies kept for it and the short searches that end
  // there (see kUnitCopies).
  template <bool Bounded, bool Last = false>
  QUORVEX_FAST_INLINE bool probe(std::uint32_t w, const char16_t* begin, const char16_t* end, std::size_t i,
                                 Found& found, SlotMask stop) const noexcept {
    if (const int r = grams_.probe(gramBucket(w)); r >= 0) [[unlikely]] {
      if (verifyRun<Bounded, Last>(static_cast<std::size_t>(r), w, begin, end, i, found, stop)) return true;
    }
    // The tiny searches only where the unit before the probed place (the probed unit itself at a
    // text's last unit) is one of theirs, or the probed one is a single one of theirs.
    const bool tinyMay =
        S.tiny > 0 && (tinyAt_[(w >> (Last ? 24 : 16)) & 0xFFU] || (S.tinySingles && !Last && tinyAt_[w >> 24]));
    if (tinyMay) [[unlikely]] {
      for (std::size_t t = 0; t < S.tiny; ++t) {
        const Tiny& tiny = tiny_[t];
        if ((w >> tiny.shift) == tiny.key) {
          if (verify<Bounded>(tiny.entry, begin, end, i, found, stop)) return true;
        }
        if constexpr (!Last) {
          if (((w >> (tiny.shift - 8)) & (0xFFFFFFFFU >> tiny.shift)) == tiny.key) {
            if (verify<Bounded>(tiny.entry, begin, end, i - 1, found, stop)) return true;
          }
        }
      }
    }
    if constexpr (S.pairs) {
      if (const int r = pairs_.probe(w >> 16); r >= 0) [[unlikely]] {
        if (verifyRun<Bounded>(static_cast<std::size_t>(r), 0, begin, end, i, found, stop)) return true;
      }
      if constexpr (!Last) {
        if (const int r = pairs_.probe((w >> 8) & 0xFFFFU); r >= 0) [[unlikely]] {
          if (verifyRun<Bounded>(static_cast<std::size_t>(r), 0, begin, end, i - 1, found, stop)) return true;
        }
      }
    }
    if constexpr (S.singles) {
      if (const int r = singles_.probe(w >> 24); r >= 0) [[unlikely]] {
        if (verifyRun<Bounded>(static_cast<std::size_t>(r), 0, begin, end, i, found, stop)) return true;
      }
      if constexpr (!Last) {
        if (const int r = singles_.probe((w >> 16) & 0xFFU); r >= 0) [[unlikely]] {
          if (verifyRun<Bounded>(static_cast<std::size_t>(r), 0, begin, end, i - 1, found, stop)) return true;
        }
      }
    }
    return false;
  }

#if QUORVEX_FAST_BLOCKS

  // Eight units at a time while they are all below 0x100 and none is NUL: one vector test for
  // the block, then each unit's code from one table read; a block that fails the test goes one
  // unit at a time. Only texts whose end is known go by blocks, and a block never reaches past that
  // end: a raw text is not read past its NUL even where an aligned block could not fault, since
  // such a read lies outside the caller's object. Blocks start at even places, so the probes are
  // at the second, fourth, sixth and eighth unit of each. The text's length (before its NUL) or
  // kStopped when the scan is over; otherwise kGoOn, and the one-by-one loop goes on from `i`.
  template <bool Bounded, typename Visit>
  std::size_t inBlocks(const char16_t* begin, const char16_t* end, std::size_t& i, std::uint32_t& w, Found& found,
                       SlotMask stop, Visit& visit) const noexcept {
    static_assert(Bounded, "blocks need the text's end");
    for (;;) {
      if (end - (begin + i) < 8) return kGoOn;
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(begin + i));
      if (kernel::nulOrWide(x)) {
        for (const std::size_t blockEnd = i + 8; i < blockEnd; ++i) {
          const char16_t u = begin[i];
          if (u == 0) return i;
          visit(u);
          if (step<Bounded>(w, codeOf(u), begin, end, i, found, stop)) return kStopped;
        }
        continue;
      }
      // The codes of the eight units at once.
      const std::uint64_t q = kernel::lowBytes(kernel::lowerLatin1(x));
      // The windows ending at the block's first five units take the three codes before it.
      const std::uint64_t y = (std::uint64_t{w} >> 8) | (q << 24);
      [[maybe_unused]] std::uint64_t units = 0;
      if constexpr (!std::is_same_v<std::decay_t<Visit>, NoVisit>) {
        units = kernel::lowBytes(x);
      }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC unroll 8
#elif defined(__clang__)
#pragma unroll
#endif
      for (std::size_t k = 0; k < 8; ++k, ++i) {
        if constexpr (!std::is_same_v<std::decay_t<Visit>, NoVisit>)
          visit(static_cast<char16_t>((units >> (8 * k)) & 0xFFU));
        const auto window = static_cast<std::uint32_t>(k < 5 ? y >> (8 * k) : q >> (8 * (k - 3)));
        if ((k & 1U) != 0 && probe<Bounded>(window, begin, end, i, found, stop)) return kStopped;
      }
      w = static_cast<std::uint32_t>(q >> 32);
    }
  }
#endif

  // The visitor goes through the loop as a copy of its own, which the compiler can keep in
  // registers: the caller's object has its address taken, so every step would store it to memory
  // and load it back (around the out-of-line calls for wide units), and a visitor whose state
  // depends on the unit before (a state machine) would wait for that round trip at every unit.
  template <bool Bounded, RawRead Read = RawRead::UnitByUnit, typename Visit>
  std::size_t run(const char16_t* begin, const char16_t* end, Found& found, SlotMask stop,
                  Visit& visit) const noexcept {
    if constexpr (std::is_same_v<std::decay_t<Visit>, NoVisit>) {
      return runBy<Bounded, Read>(begin, end, found, stop, visit);
    } else {
      std::decay_t<Visit> local = visit;
      const std::size_t n = runBy<Bounded, Read>(begin, end, found, stop, local);
      visit = local;
      return n;
    }
  }
  template <bool Bounded, RawRead Read, typename Visit>
  QUORVEX_FAST_INLINE std::size_t runBy(const char16_t* begin, const char16_t* end, Found& found, SlotMask stop,
                                        Visit& visit) const noexcept {
    if constexpr (S.rare > 0) {
      return byRareUnits<Bounded, Read>(begin, end, found, stop, visit);
    } else {
      return runWith<Bounded>(begin, end, found, stop, visit);
    }
  }

  // Whether the scan goes by blocks: a bounded text always where there are blocks, a raw one
  // when asked to and its units are aligned.
  template <bool Bounded, RawRead Read>
  static bool byBlocks([[maybe_unused]] const char16_t* begin) noexcept {
#if QUORVEX_FAST_BLOCKS
    if constexpr (Bounded) {
      return true;
    } else {
      return Read == RawRead::InBlocks && (reinterpret_cast<std::uintptr_t>(begin) & 1U) == 0;
    }
#else
    return false;
#endif
  }

  template <bool Bounded, typename Visit>
  QUORVEX_FAST_INLINE std::size_t runWith(const char16_t* begin, const char16_t* end, Found& found, SlotMask stop,
                                          Visit& visit) const noexcept {
    std::uint32_t w = 0;
    std::size_t i = 0;
    std::size_t n = kGoOn;
#if QUORVEX_FAST_BLOCKS
    if constexpr (Bounded) n = inBlocks<Bounded>(begin, end, i, w, found, stop, visit);
#endif
    if (n == kGoOn) {
      // Two units a turn from an even place: the window moves on by the first, and by the second
      // it is probed.
      for (;; i += 2) {
        if constexpr (Bounded) {
          if (begin + i == end) break;
        }
        const char16_t first = begin[i];
        if (first == 0) break;
        visit(first);
        const std::uint32_t firstCode = codeOf(first);
        if constexpr (Bounded) {
          if (begin + i + 1 == end) {
            w = (w >> 8) | (firstCode << 24);
            ++i;
            break;
          }
        }
        const char16_t second = begin[i + 1];
        if (second == 0) {
          w = (w >> 8) | (firstCode << 24);
          ++i;
          break;
        }
        visit(second);
        // Both codes join the window at once: it waits on one shift a turn rather than two.
        w = (w >> 16) | (firstCode << 16) | (std::uint32_t{codeOf(second)} << 24);
        if (probe<Bounded>(w, begin, end, i + 1, found, stop)) return kStopped;
      }
      n = i;
    }
    if (n == kStopped) return kStopped;
    // A last unit at an even place has had no probe.
    if ((n & 1U) != 0 && probe<Bounded, true>(w, begin, end, n - 1, found, stop)) return kStopped;
    return settleWholes({begin, n}, found, stop);
  }

  // The rest of a text from `i`, one unit at a time: `atUnit(u, i)` after the visitor, true when
  // a stop slot hit. The text's length, or kStopped.
  template <bool Bounded, typename Visit, typename AtUnit>
  QUORVEX_FAST_INLINE std::size_t restOneByOne(const char16_t* begin, const char16_t* end, std::size_t i, Found& found,
                                               SlotMask stop, Visit& visit, AtUnit&& atUnit) const noexcept {
    for (;; ++i) {
      if constexpr (Bounded) {
        if (begin + i == end) break;
      }
      const char16_t u = begin[i];
      if (u == 0) break;
      visit(u);
      if (atUnit(u, i)) return kStopped;
    }
    return settleWholes({begin, i}, found, stop);
  }

  // The patterns filed under `u`, verified around position `i`; true when a stop slot hit.
  template <bool Bounded>
  QUORVEX_FAST_INLINE bool aroundRare(char16_t u, const char16_t* begin, const char16_t* end, std::size_t i,
                                      Found& found, SlotMask stop) const noexcept {
    // The units are constants of the matcher, so that the compiler turns this into comparisons
    // with immediates (a table read costs more).
    for (std::size_t r = 0; r < S.rare; ++r) {
      if (rareUnits_[r] != u) continue;
      for (std::size_t e = runStart_[r]; e < runStart_[r + 1]; ++e) {
        if (verify<Bounded>(entries_[e], begin, end, i, found, stop)) return true;
      }
      return false;
    }
    return false;
  }

#if QUORVEX_FAST_BLOCKS
  // The lanes of `x` that hold one of the first `Keys` rare units.
  template <std::size_t Keys>
  QUORVEX_FAST_INLINE __m128i sameAsRare(__m128i x) const noexcept {
    __m128i same = _mm_setzero_si128();
    for (std::size_t r = 0; r < Keys; ++r) {
      same = _mm_or_si128(same,
                          _mm_cmpeq_epi16(x, _mm_load_si128(reinterpret_cast<const __m128i*>(rareLanes_[r].data()))));
    }
    return same;
  }

  // One block of the scan by rare units, from `begin + base`, its lanes before `from` left out:
  // the units compared with the rare units that can stand there (kEarlyBlocks) at once, then the
  // patterns filed under the units that matched, in order, the visitor seeing each unit before
  // the patterns around it. The text's length when the block holds its NUL, kStopped, or kGoOn.
  template <bool Bounded, typename Visit>
  QUORVEX_FAST_INLINE std::size_t rareBlock(const char16_t* begin, const char16_t* end, std::size_t base,
                                            std::size_t from, Found& found, SlotMask stop,
                                            Visit& visit) const noexcept {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(begin + base));
    const unsigned lanes = 0xFFFFU << (2 * from);
    const unsigned nul = static_cast<unsigned>(kernel::nulUnits(x)) & lanes;
    static_assert(kEarlyBlocks == 2);
    __m128i same;
    if (S.rareIn[0] < S.rare && base == 0) {
      same = sameAsRare<S.rareIn[0]>(x);
    } else if (S.rareIn[1] < S.rare && base <= 8) {
      same = sameAsRare<S.rareIn[1]>(x);
    } else {
      same = sameAsRare<S.rare>(x);
    }
    // Only the units before the NUL (two mask bits each).
    const std::size_t count = nul == 0 ? 8 : static_cast<std::size_t>(std::countr_zero(nul)) / 2;
    unsigned hits = static_cast<unsigned>(_mm_movemask_epi8(same)) & lanes & (nul == 0 ? 0xFFFFU : (nul & -nul) - 1);
    [[maybe_unused]] std::size_t seen = from;  // lanes the visitor has seen
    while (hits != 0) [[unlikely]] {
        const auto k = static_cast<std::size_t>(std::countr_zero(hits)) / 2;
        hits &= ~(3U << (2 * k));
        if constexpr (!std::is_same_v<std::decay_t<Visit>, NoVisit>) {
          for (; seen <= k; ++seen) visit(begin[base + seen]);
        }
        if (aroundRare<Bounded>(begin[base + k], begin, end, base + k, found, stop)) return kStopped;
      }
    if constexpr (!std::is_same_v<std::decay_t<Visit>, NoVisit>) {
      for (; seen < count; ++seen) visit(begin[base + seen]);
    }
    if (nul != 0) return settleWholes({begin, base + count}, found, stop);
    return kGoOn;
  }
#endif

  // The scan by rare units: a block of eight units compared with every rare unit at once, then
  // the patterns filed under the units that matched, in order; the visitor sees each unit before
  // the patterns around it are verified. Blocks as in inBlocks (never past a bounded text's end,
  // never across a page for a raw one); the rest one unit at a time. No pattern unit is NUL, so
  // a NUL never counts as a rare unit. The text's length, or kStopped.
  template <bool Bounded, RawRead Read, typename Visit>
  QUORVEX_FAST_INLINE std::size_t byRareUnits(const char16_t* begin, const char16_t* end, Found& found, SlotMask stop,
                                              Visit& visit) const noexcept {
    std::size_t i = 0;
#if QUORVEX_FAST_BLOCKS
    if (byBlocks<Bounded, Read>(begin)) {
      for (;;) {
        const char16_t* at = begin + i;
        if constexpr (Bounded) {
          if (end - at < 8) break;
        } else {
          if (!kernel::inOnePage(at)) [[unlikely]] {
            for (const std::size_t blockEnd = i + 8; i < blockEnd; ++i) {
              const char16_t u = begin[i];
              if (u == 0) return settleWholes({begin, i}, found, stop);
              visit(u);
              if (aroundRare<Bounded>(u, begin, end, i, found, stop)) return kStopped;
            }
            continue;
          }
        }
        if (const std::size_t n = rareBlock<Bounded>(begin, end, i, 0, found, stop, visit); n != kGoOn) return n;
        i += 8;
      }
      // The last units of a bounded text of eight units or more: the block that ends with the
      // text, whose first lanes have been looked at already.
      if constexpr (Bounded) {
        const auto length = static_cast<std::size_t>(end - begin);
        if (i < length && length >= 8) {
          if (const std::size_t n = rareBlock<Bounded>(begin, end, length - 8, i - (length - 8), found, stop, visit);
              n != kGoOn) {
            return n;
          }
          return settleWholes({begin, length}, found, stop);
        }
      }
    }
#endif
    return restOneByOne<Bounded>(begin, end, i, found, stop, visit,
                                 [&](char16_t u, std::size_t at) QUORVEX_FAST_INLINE_LAMBDA {
                                   return aroundRare<Bounded>(u, begin, end, at, found, stop);
                                 });
  }

  // A field with whole-text rules only needs its length.
  template <bool Bounded>
  std::size_t lengthOnly(const char16_t* begin, const char16_t* end, Found& found, SlotMask stop) const noexcept {
    std::size_t i = 0;
    if constexpr (Bounded) {
      const auto n = static_cast<std::size_t>(end - begin);
#if QUORVEX_FAST_BLOCKS
      for (; i + 8 <= n; i += 8) {
        if (kernel::nulUnits(_mm_loadu_si128(reinterpret_cast<const __m128i*>(begin + i))) != 0) break;
      }
#endif
      while (i < n && begin[i] != 0) ++i;
    } else {
      while (begin[i] != 0) ++i;
    }
    return settleWholes({begin, i}, found, stop);
  }

  // Whole-text rules, by length and first unit before the rest. The length, or kStopped.
  // The rules are ordered by case rule, length and first two units, so a binary search (without
  // branches, since hashes make its steps unpredictable) finds the few that can be equal.
  std::size_t settleWholes(text::View t, Found& found, SlotMask stop) const noexcept {
    if constexpr (S.wholes > 0) {
      if (t.empty() || t.size() > 255) return t.size();
      if constexpr (S.wholes <= kFewWholes) {
        // A few: by length first, which rarely matches.
        for (std::size_t n = 0; n < S.wholes; ++n) {
          const Whole& e = wholes_[n];
          if (t.size() != e.length || !sameWhole(e, t)) continue;
          found.mark(e.slot);
          if ((found.once & stop) != 0) return kStopped;
        }
        return t.size();
      }
      const char16_t second = t.size() > 1 ? t[1] : u'\0';
      if (asciiWholes_ > 0 &&
          settleWholes(0, asciiWholes_, t, wholeKey(t.size(), asciiLower(t[0]), asciiLower(second)), found, stop)) {
        return kStopped;
      }
      if (asciiWholes_ < S.wholes &&
          settleWholes(asciiWholes_, S.wholes, t, wholeKey(t.size(), foldUnit(t[0]), foldUnit(second)), found, stop)) {
        return kStopped;
      }
    }
    return t.size();
  }
  bool settleWholes(std::size_t lo, std::size_t end, text::View t, std::uint64_t key, Found& found,
                    SlotMask stop) const noexcept {
    const Whole* at = wholes_.data() + lo;
    for (std::size_t n = end - lo; n > 1;) {
      const std::size_t half = n / 2;
      at = keyOf(at[half - 1]) < key ? at + half : at;
      n -= half;
    }
    if (keyOf(*at) < key) ++at;
    for (const Whole* stopAt = wholes_.data() + end; at < stopAt && keyOf(*at) == key; ++at) {
      if (!sameWhole(*at, t)) continue;
      found.mark(at->slot);
      if ((found.once & stop) != 0) return true;
    }
    return false;
  }
  static constexpr std::uint64_t wholeKey(std::size_t length, char16_t first, char16_t second) noexcept {
    return (static_cast<std::uint64_t>(length) << 32) | (std::uint64_t{first} << 16) | second;
  }
  static constexpr std::uint64_t keyOf(const Whole& w) noexcept { return wholeKey(w.length, w.first, w.second); }

  bool sameWhole(const Whole& e, text::View t) const noexcept {
    const char16_t* p = pool_.data() + e.pool;
    for (std::size_t k = 0; k < t.size(); ++k) {
      if ((e.shell ? foldUnit(t[k]) : asciiLower(t[k])) != p[k]) return false;
    }
    return true;
  }

  // Scanning by rare units (S.rare > 0): the units, and each in eight lanes for the block compare.
  alignas(16) std::array<std::array<char16_t, 8>, S.rare + 1> rareLanes_{};
  std::array<char16_t, S.rare + 1> rareUnits_{};
  Filter<(S.rare > 0 ? 1 : (1U << kGramBits) / 64)> grams_{};  // unused by the scan by rare units
  Filter<S.pairs ? 1024 : 1> pairs_{};
  Filter<S.singles ? 4 : 1> singles_{};
  std::array<Tiny, S.tiny + 1> tiny_{};
  std::array<bool, 256> tinyAt_{};  // the codes of the tiny searches' units
  std::array<std::uint16_t, S.entries + 2> runStart_{};
  std::array<Entry, S.entries + 1> entries_{};
  std::array<Whole, S.wholes + 1> wholes_{};
  std::size_t asciiWholes_ = 0;
  std::array<char16_t, S.pool + 1> pool_{};
};

// The limits of what a matcher holds: its pool and entry indexes, run starts and counters are
// 16 bits wide, and a pattern's length and its slot one byte.
inline constexpr std::size_t kMaxPoolUnits = 0xFFFF;
inline constexpr std::size_t kMaxEntries = 0xFFFF - 1;

// The verifier reads a raw text past the unit where a key became complete only while the units
// match the pattern, and stops at the text's NUL because no pattern holds one.
constexpr bool noPatternHoldsNul(std::span<const Source> sources) {
  bool none = true;
  forEachSearch(sources, [&](const rules::Test& t, std::size_t) {
    for (const char16_t u : t.pattern) none = none && u != u'\0';
  });
  return none;
}

// Whether a pattern's occurrences can overlap: a proper prefix that is also a suffix.
constexpr bool canOverlap(std::u16string_view p) {
  for (std::size_t k = 1; k < p.size(); ++k) {
    if (p.substr(0, k) == p.substr(p.size() - k)) return true;
  }
  return false;
}

// Every counted slot (Source::counted) is searched for by exactly one plain, case-sensitive
// substring pattern that cannot overlap itself, so that two hits are two places.
constexpr bool countedSlotsCountPlaces(std::span<const Source> sources) {
  for (const Source& counted : sources) {
    if (!counted.counted) continue;
    std::size_t patterns = 0;
    bool fits = true;
    forEachSearch(sources, [&](const rules::Test& t, std::size_t slot) {
      if (slot != counted.slot) return;
      ++patterns;
      fits = fits && t.mode == rules::Mode::Contains && !canOverlap(t.pattern);
    });
    if (patterns != 1 || !fits) return false;
  }
  return true;
}

inline constexpr std::array<Source, 0> kNoSources{};

// The matcher of one field for a classifier's sources (`Known`: see forEachRarePick).
template <const auto& Sources, rules::Field F, const auto& Known = kNoSources>
constexpr auto fieldMatcher() {
  static_assert(noPatternHoldsNul(Sources), "a pattern holds NUL, where the scan of a raw text must stop");
  static_assert(countedSlotsCountPlaces(Sources),
                "a counted slot needs one case-sensitive pattern that cannot overlap itself");
  constexpr Shape shape = shapeOf(Sources, F, Known);
  static_assert(shape.pool <= kMaxPoolUnits, "the patterns overflow the 16-bit pool index");
  static_assert(shape.entries <= kMaxEntries, "the filter entries overflow the 16-bit entry index");
  return FieldMatcher<shape>(Sources, F, Known);
}

}  // namespace quorvex::fast

#endif  // QUORVEX_FAST_FIELD_MATCHER_H
