// One-pass matching of a classifier's rule tables, derived from the tables at compile time.
//
// A classifier's pattern lists mostly need "did any rule of this list hit", and between lists
// only the order of the lists matters. So instead of one substring search per pattern, each
// searched text is read once: every code unit is folded to a one-byte code, the last four codes
// form a 32-bit window, and the window's hash is looked up in a bitmap of the patterns' anchor
// grams (four folded units of each pattern, chosen so that few patterns share a bucket).
// Patterns of two or three units are looked up by their last two codes in a second, directly
// indexed bitmap; single units in a set of codes. Only on a set bit are the bucket's few patterns
// verified where they would start: case-blind ones on folded units, case-sensitive ones on the
// units as they are. A hit does not end the scan unless its slot says so: the scan records which
// slots (lists, structural searches) hit, once or twice, and the classifier decides in its own
// order. Whole-text rules compare after the scan, by length first. A combined rule is gated by
// its group of longer patterns, and only when the gate opens does the reference evaluator decide
// it.
//
// Everything here is built by constexpr constructors from the same tables the reference
// evaluator runs, and lives in read-only data. Scanning allocates nothing, takes no lock and
// stops at the text's first NUL, also for a raw pointer without a known length.
#ifndef QUORVEX_TEXT_FAST_MATCH_H
#define QUORVEX_TEXT_FAST_MATCH_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>

#include "text/char_class_table.h"
#include "text/rules.h"
#include "text/text.h"
#include "text/unicode_tables.h"

// Blocks of eight units need SSE2 (every x86-64 has it).
#if defined(__x86_64__) || defined(_M_X64)
#include <emmintrin.h>
#define QUORVEX_FAST_BLOCKS 1
#else
#define QUORVEX_FAST_BLOCKS 0
#endif

// The per-unit step must be inlined into the loops; the larger matchers would not be otherwise.
#if defined(__GNUC__) || defined(__clang__)
#define QUORVEX_FAST_INLINE __attribute__((always_inline)) inline
#elif defined(_MSC_VER)
#define QUORVEX_FAST_INLINE __forceinline
#else
#define QUORVEX_FAST_INLINE inline
#endif

namespace quorvex::fast {



// --- Folding --------------------------------------------------------------------------------------

inline constexpr std::array<char16_t, 256> kLatin1Fold = [] {
  std::array<char16_t, 256> table{};
  for (unsigned u = 0; u < 256; ++u) table[u] = text::unicode::simpleFold(static_cast<char16_t>(u));
  return table;
}();

// Units from 0x100 up are rare in peer texts: their folding stays out of line, so that the
// compiler keeps a branch rather than computing both ways for every unit.
#if defined(__GNUC__) || defined(__clang__)
#define QUORVEX_FAST_RARE __attribute__((noinline, cold))
#elif defined(_MSC_VER)
#define QUORVEX_FAST_RARE __declspec(noinline)
#else
#define QUORVEX_FAST_RARE
#endif
QUORVEX_FAST_RARE constexpr char16_t foldWide(char16_t u) noexcept { return text::unicode::simpleFold(u); }

constexpr char16_t foldUnit(char16_t u) noexcept {
  if (u < 0x100) [[likely]]
    return kLatin1Fold[u];
  return foldWide(u);
}

// The one-byte code of a folded unit. Equal folded units give equal codes, so a text that holds a
// pattern (with or without case) holds its codes; unequal ones may share a code, which only
// costs a verification. Only NUL has code 0.
constexpr std::uint8_t codeOfFolded(char16_t folded) noexcept {
  if (folded < 0x100) return static_cast<std::uint8_t>(folded);
  if (folded == 0x3BC) return 0xB5;  // the micro sign folds to Greek mu; it keeps its own byte
  const auto mixed = static_cast<std::uint8_t>(folded ^ (folded >> 8));
  return mixed == 0 ? std::uint8_t{1} : mixed;
}

inline constexpr std::array<std::uint8_t, 256> kLatin1Code = [] {
  std::array<std::uint8_t, 256> table{};
  for (unsigned u = 0; u < 256; ++u) table[u] = codeOfFolded(kLatin1Fold[u]);
  return table;
}();

// What the eight-unit blocks compute for units below 0x100.
constexpr bool blockCodesMatch() {
  for (unsigned u = 0; u < 256; ++u) {
    const bool lowered = (u >= 0x41 && u <= 0x5A) || (u >= 0xC0 && u <= 0xDE && u != 0xD7);
    if (kLatin1Code[u] != (lowered ? u + 0x20 : u)) return false;
  }
  return true;
}
static_assert(blockCodesMatch());

constexpr std::uint8_t codeOf(char16_t u) noexcept {
  if (u < 0x100) [[likely]]
    return kLatin1Code[u];
  return codeOfFolded(foldWide(u));
}

// The character classes of a unit from one table read below 0x100.
inline constexpr std::array<std::uint8_t, 256> kLatin1Classes = [] {
  std::array<std::uint8_t, 256> table{};
  for (const text::Latin1Row& row : text::kLatin1Rows) {
    for (unsigned u = row.first; u <= row.last; ++u) table[u] = row.classes;
  }
  return table;
}();

inline std::uint8_t classesOf(char16_t u) noexcept { return u < 0x100 ? kLatin1Classes[u] : text::classesOf(u); }

// --- Slots and sources ----------------------------------------------------------------------------

// A slot is what a hit means to its classifier: "the main list hit", "the tag occurred". A scan
// reports the slots that hit in two masks.
using SlotMask = std::uint64_t;
inline constexpr std::size_t kMaxSlots = 64;
constexpr SlotMask bit(std::size_t slot) noexcept { return SlotMask{1} << slot; }

struct Found {
  SlotMask once = 0;   // slots with at least one hit
  SlotMask twice = 0;  // slots with at least two hits (at different places)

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

// The group of a combined rule whose tests open its gate: the one whose shortest pattern is
// longest, since long patterns rarely occur. Null when no group can be searched by substring (a
// whole-text test in each), in which case the rule is always decided after the scan.
// (An enumeration rather than a pointer: some compilers' null-pointer checks under sanitizers
// keep a pointer test out of constant evaluation.)
enum class GateGroup : std::uint8_t { None, First, Second };
constexpr GateGroup gateGroup(const rules::Rule& rule) {
  const std::size_t a = shortestPattern(rule.first);
  const std::size_t b = rule.second.count > 0 ? shortestPattern(rule.second) : 0;
  if (a == 0 && b == 0) return GateGroup::None;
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

// --- Per-field matcher ----------------------------------------------------------------------------

// Set bits of a word without relying on a popcount instruction (the library targets the base
// instruction set); only counted when a filter bit is set, which ordinary text rarely meets.
constexpr unsigned bitCount(std::uint64_t x) noexcept {
  x = x - ((x >> 1) & 0x5555555555555555ULL);
  x = (x & 0x3333333333333333ULL) + ((x >> 2) & 0x3333333333333333ULL);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
  return static_cast<unsigned>((x * 0x0101010101010101ULL) >> 56);
}

inline constexpr unsigned kGramBits = 15;  // 32768 buckets for the four-unit grams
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
// A pattern of three units is filed under every four-unit window that ends with it.
inline constexpr std::size_t kThreeUnitCopies = 256;

struct Shape {
  std::size_t entries = 0;  // filter entries of substring searches
  std::size_t tiny = 0;     // searches of one or two units compared with the window
  std::size_t wholes = 0;   // whole-text comparisons
  std::size_t pool = 0;     // pattern units
  bool pairs = false;       // more searches of two units than kMaxTiny
  bool singles = false;     // more searches of one unit than kMaxTiny
};

constexpr Shape shapeOf(std::span<const Source> sources, rules::Field field) {
  Shape shape;
  forEachSearch(sources, [&](const rules::Test& t, std::size_t slot) {
    if (t.field != field) return;
    if (t.pattern.empty() || t.pattern.size() > 255 || slot >= kMaxSlots) throw "pattern or slot out of range";
    shape.pool += t.pattern.size();
    if (wholeText(t.mode)) {
      ++shape.wholes;
      return;
    }
    const std::size_t length = t.pattern.size();
    if (length <= 2 && shape.tiny < kMaxTiny) {
      ++shape.tiny;
    } else if (length <= 2) {
      ++shape.entries;
      (length == 1 ? shape.singles : shape.pairs) = true;
    } else {
      shape.entries += length == 3 ? kThreeUnitCopies : 1;
    }
  });
  return shape;
}

// Up to this many whole-text rules of a field are compared one after the other.
inline constexpr std::size_t kFewWholes = 4;

// What the scan loops return besides a length.
inline constexpr std::size_t kStopped = ~std::size_t{0};   // a stop slot hit
inline constexpr std::size_t kGoOn = ~std::size_t{0} - 1;  // not done yet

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
  constexpr FieldMatcher(std::span<const Source> sources, rules::Field field) {
    // Collect the searches with their patterns in the pool, and pick each one's filter key.
    std::size_t pool = 0;
    std::size_t entries = 0;
    std::size_t wholes = 0;
    std::size_t tiny = 0;
    std::array<std::uint32_t, S.entries + 1> key{};
    std::array<std::uint8_t, S.entries + 1> kind{};  // 0 gram, 1 pair, 2 single
    Occupied occupied{};                             // gram buckets that hold an entry already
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
      if (length <= 2 && tiny < S.tiny) {
        e.back = static_cast<std::uint8_t>(length - 1);
        const std::uint32_t k = length == 2 ? pairKey(t.pattern[0], t.pattern[1]) : codeOf(t.pattern[0]);
        tiny_[tiny++] = Tiny{k, length == 2 ? 16U : 24U, e};
        return;
      }
      if (length >= 4) {
        const std::size_t anchor = pickAnchor(t.pattern, occupied);
        e.back = static_cast<std::uint8_t>(anchor + 3);
        key[entries] = gramBucket(window(t.pattern, anchor));
        kind[entries] = 0;
        occupied.set(key[entries]);
      } else if (length == 3) {
        // Whatever unit (or the text's start) comes before it.
        e.back = 2;
        const std::uint32_t tail =
            (std::uint32_t{codeOf(t.pattern[0])} << 8) | (pairKey(t.pattern[1], t.pattern[2]) << 16);
        for (std::uint32_t before = 0; before < kThreeUnitCopies; ++before) {
          key[entries] = gramBucket(tail | before);
          kind[entries] = 0;
          occupied.set(key[entries]);
          entries_[entries++] = e;
        }
        return;
      } else if (length >= 2) {
        e.back = static_cast<std::uint8_t>(length - 1);
        key[entries] = pairKey(t.pattern[length - 2], t.pattern[length - 1]);
        kind[entries] = 1;
      } else {
        key[entries] = codeOf(t.pattern[0]);
        kind[entries] = 2;
      }
      entries_[entries++] = e;
    });

    // Order the entries by filter and key, so that each set bit owns a contiguous run: a radix
    // sort of seven bits a pass, which keeps table order within a run and stays cheap enough for
    // every compiler's constant evaluation.
    std::array<std::uint16_t, S.entries + 1> order{};
    {
      for (std::size_t i = 0; i < S.entries; ++i) order[i] = static_cast<std::uint16_t>(i);
      std::array<std::uint16_t, S.entries + 1> next{};
      for (unsigned shift = 0; shift < 21; shift += 7) {
        std::array<std::uint16_t, 129> start{};
        for (std::size_t i = 0; i < S.entries; ++i) ++start[((sortKey(kind[i], key[i]) >> shift) & 127U) + 1];
        for (std::size_t d = 0; d < 128; ++d) start[d + 1] = static_cast<std::uint16_t>(start[d + 1] + start[d]);
        for (std::size_t i = 0; i < S.entries; ++i) {
          const std::uint16_t e = order[i];
          next[start[(sortKey(kind[e], key[e]) >> shift) & 127U]++] = e;
        }
        order = next;
      }
    }
    {
      const std::array<Entry, S.entries + 1> unordered = entries_;
      const std::array<std::uint32_t, S.entries + 1> keys = key;
      const std::array<std::uint8_t, S.entries + 1> kinds = kind;
      for (std::size_t i = 0; i < S.entries; ++i) {
        entries_[i] = unordered[order[i]];
        key[i] = keys[order[i]];
        kind[i] = kinds[order[i]];
      }
    }
    // Copies of one three-unit pattern that fell into one bucket would find its occurrences
    // twice there: keep one.
    std::size_t used = 0;
    for (std::size_t i = 0; i < S.entries; ++i) {
      bool copy = false;
      for (std::size_t j = used; j > 0 && kind[j - 1] == kind[i] && key[j - 1] == key[i]; --j) {
        copy = copy || entries_[j - 1].pool == entries_[i].pool;
      }
      if (copy) continue;
      entries_[used] = entries_[i];
      key[used] = key[i];
      kind[used] = kind[i];
      ++used;
    }
    std::size_t runs = 0;
    for (std::size_t i = 0; i < used; ++i) {
      if (i > 0 && kind[i] == kind[i - 1] && key[i] == key[i - 1]) continue;
      runStart_[runs++] = static_cast<std::uint16_t>(i);
      switch (kind[i]) {
        case 0:
          grams_.set(key[i]);
          break;
        case 1:
          pairs_.set(key[i]);
          break;
        default:
          singles_.set(key[i]);
      }
    }
    runStart_[runs] = static_cast<std::uint16_t>(used);

    // Whole-text rules: those of the ASCII case rule first, each part by length and first unit.
    for (std::size_t i = 1; i < S.wholes; ++i) {
      for (std::size_t j = i; j > 0 && wholeBefore(wholes_[j], wholes_[j - 1]); --j) {
        const Whole w = wholes_[j];
        wholes_[j] = wholes_[j - 1];
        wholes_[j - 1] = w;
      }
    }
    for (std::size_t i = 0; i < S.wholes; ++i) asciiWholes_ += wholes_[i].shell ? 0 : 1;
    grams_.rank(0);
    pairs_.rank(grams_.total);
    singles_.rank(grams_.total + pairs_.total);
  }

  // Scans `t` up to its end or its first NUL. `visit` sees every unit before it, in order, so
  // that a structural test that walks the text can ride on the same pass.
  template <typename Visit = NoVisit>
  Scanned scan(text::View t, Found& found, SlotMask stop, Visit&& visit = {}) const noexcept {
    std::size_t n = 0;
    if constexpr (S.entries == 0 && std::is_same_v<std::decay_t<Visit>, NoVisit>) {
      n = lengthOnly<true>(t.data(), t.data() + t.size(), found, stop);
    } else {
      n = run<true>(t.data(), t.data() + t.size(), found, stop, visit);
    }
    return n == kStopped ? Scanned{{}, true} : Scanned{{t.data(), n}, false};
  }
  // Scans a raw text up to its NUL.
  template <typename Visit = NoVisit>
  Scanned scan(const char16_t* raw, Found& found, SlotMask stop, Visit&& visit = {}) const noexcept {
    std::size_t n = 0;
    if constexpr (S.entries == 0 && std::is_same_v<std::decay_t<Visit>, NoVisit>) {
      n = lengthOnly<false>(raw, nullptr, found, stop);
    } else {
      n = run<false>(raw, nullptr, found, stop, visit);
    }
    return n == kStopped ? Scanned{{}, true} : Scanned{{raw, n}, false};
  }

 private:
  struct Entry {
    std::uint16_t pool;   // first unit of the pattern in the pool
    std::uint8_t length;  // units of the pattern
    std::uint8_t back;    // from the pattern's first unit to the unit where its key is complete
    std::uint8_t slot;
    bool exact;  // Contains: units as they are; otherwise folded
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
  // spaces make poor anchors; digits, dots and signs make good ones.
  static constexpr unsigned commonness(std::uint32_t w) {
    unsigned c = 0;
    for (int k = 0; k < 4; ++k) {
      const auto b = static_cast<std::uint8_t>(w >> (8 * k));
      if ((b >= u'a' && b <= u'z') || b == u' ')
        c += 2;
      else if (b >= u'0' && b <= u'9')
        c += 1;
    }
    return c;
  }

  // The anchor of a pattern of four or more units: the offset whose gram falls into the bucket
  // that the patterns placed so far share least, then the least common gram, then the first.
  // Which gram buckets hold an entry, while the matcher is built.
  struct Occupied {
    std::array<std::uint64_t, (1U << kGramBits) / 64> bits{};
    constexpr void set(std::uint32_t k) { bits[k / 64] |= std::uint64_t{1} << (k % 64); }
    constexpr bool test(std::uint32_t k) const { return ((bits[k / 64] >> (k % 64)) & 1U) != 0; }
  };
  // Filter and key as one number of 21 bits: the kind above the key.
  static constexpr std::uint32_t sortKey(std::uint8_t kind, std::uint32_t key) {
    return (std::uint32_t{kind} << 17) | key;
  }

  static constexpr std::size_t pickAnchor(std::u16string_view p, const Occupied& occupied) {
    std::size_t best = 0;
    unsigned bestCost = ~0U;
    for (std::size_t at = 0; at + 4 <= p.size(); ++at) {
      const std::uint32_t w = window(p, at);
      const unsigned cost = (occupied.test(gramBucket(w)) ? 16U : 0U) + commonness(w);
      if (cost < bestCost) {
        bestCost = cost;
        best = at;
      }
    }
    return best;
  }

  // Verifies the entries of one run at the position `i` where their key became complete.
  template <bool Bounded>
  bool verifyRun(std::size_t run, const char16_t* begin, const char16_t* end, std::size_t i, Found& found,
                 SlotMask stop) const noexcept {
    for (std::size_t r = runStart_[run]; r < runStart_[run + 1]; ++r) {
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
  // One unit at position i: the window moves on and the filters are probed. True when a stop
  // slot hit.
  template <bool Bounded>
  QUORVEX_FAST_INLINE bool step(std::uint32_t& w, std::uint8_t code, const char16_t* begin, const char16_t* end,
                                std::size_t i, Found& found, SlotMask stop) const noexcept {
    w = (w >> 8) | (std::uint32_t{code} << 24);
    return probe<Bounded>(w, begin, end, i, found, stop);
  }

  // The filters probed with the window that ends at position i.
  template <bool Bounded>
  QUORVEX_FAST_INLINE bool probe(std::uint32_t w, const char16_t* begin, const char16_t* end, std::size_t i,
                                 Found& found, SlotMask stop) const noexcept {
    if (const int r = grams_.probe(gramBucket(w)); r >= 0) [[unlikely]] {
      if (verifyRun<Bounded>(static_cast<std::size_t>(r), begin, end, i, found, stop)) return true;
    }
    for (std::size_t t = 0; t < S.tiny; ++t) {
      if ((w >> tiny_[t].shift) == tiny_[t].key) [[unlikely]] {
        if (verify<Bounded>(tiny_[t].entry, begin, end, i, found, stop)) return true;
      }
    }
    if constexpr (S.pairs) {
      if (const int r = pairs_.probe(w >> 16); r >= 0) [[unlikely]] {
        if (verifyRun<Bounded>(static_cast<std::size_t>(r), begin, end, i, found, stop)) return true;
      }
    }
    if constexpr (S.singles) {
      if (const int r = singles_.probe(w >> 24); r >= 0) [[unlikely]] {
        if (verifyRun<Bounded>(static_cast<std::size_t>(r), begin, end, i, found, stop)) return true;
      }
    }
    return false;
  }

#if QUORVEX_FAST_BLOCKS

  // Eight units at a time while they are all below 0x100 and none is NUL: one vector test for
  // the block, then each unit's code from one table read; a block that fails the test goes one
  // unit at a time. Only texts whose end is known go by blocks, and a block never reaches past that
  // end: a raw text is not read past its NUL even where an aligned block could not fault, since
  // such a read lies outside the caller's object. The text's length or kStopped when the scan is
  // over; otherwise kGoOn, and the one-by-one loop goes on from `i`.
  template <bool Bounded, typename Visit>
  std::size_t inBlocks(const char16_t* begin, const char16_t* end, std::size_t& i, std::uint32_t& w, Found& found,
                       SlotMask stop, Visit& visit) const noexcept {
    static_assert(Bounded, "blocks need the text's end");
    const __m128i zero = _mm_setzero_si128();
    const __m128i high = _mm_set1_epi16(static_cast<short>(0xFF00));
    const __m128i ones = _mm_cmpeq_epi16(zero, zero);
    for (;;) {
      if (end - (begin + i) < 8) return kGoOn;
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(begin + i));
      const __m128i wide = _mm_xor_si128(_mm_cmpeq_epi16(_mm_and_si128(x, high), zero), ones);
      if (_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi16(x, zero), wide)) != 0) {
        for (const std::size_t blockEnd = i + 8; i < blockEnd; ++i) {
          const char16_t u = begin[i];
          if (u == 0) return settleWholes({begin, i}, found, stop);
          visit(u);
          if (step<Bounded>(w, codeOf(u), begin, end, i, found, stop)) return kStopped;
        }
        continue;
      }
      // The codes of the eight units at once: below 0x100 a code is the unit with A to Z and the
      // Latin-1 capitals but × lowered (kLatin1Code, checked against this at compile time).
      const __m128i letter = _mm_sub_epi16(x, _mm_set1_epi16(0x41));
      const __m128i upper =
          _mm_and_si128(_mm_cmpgt_epi16(letter, _mm_set1_epi16(-1)), _mm_cmplt_epi16(letter, _mm_set1_epi16(26)));
      const __m128i latin = _mm_sub_epi16(x, _mm_set1_epi16(0xC0));
      const __m128i capital = _mm_andnot_si128(
          _mm_cmpeq_epi16(x, _mm_set1_epi16(0xD7)),
          _mm_and_si128(_mm_cmpgt_epi16(latin, _mm_set1_epi16(-1)), _mm_cmplt_epi16(latin, _mm_set1_epi16(31))));
      const __m128i codes = _mm_add_epi16(x, _mm_and_si128(_mm_or_si128(upper, capital), _mm_set1_epi16(0x20)));
      const auto q = static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_packus_epi16(codes, codes)));
      // The windows ending at the block's first five units take the three codes before it.
      const std::uint64_t y = (std::uint64_t{w} >> 8) | (q << 24);
      [[maybe_unused]] std::uint64_t units = 0;
      if constexpr (!std::is_same_v<std::decay_t<Visit>, NoVisit>) {
        units = static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_packus_epi16(x, x)));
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
        if (probe<Bounded>(window, begin, end, i, found, stop)) return kStopped;
      }
      w = static_cast<std::uint32_t>(q >> 32);
    }
  }
#endif

  template <bool Bounded, typename Visit>
  std::size_t run(const char16_t* begin, const char16_t* end, Found& found, SlotMask stop,
                  Visit& visit) const noexcept {
    std::uint32_t w = 0;
    std::size_t i = 0;
#if QUORVEX_FAST_BLOCKS
    if constexpr (Bounded) {
      if (const std::size_t n = inBlocks<Bounded>(begin, end, i, w, found, stop, visit); n != kGoOn) return n;
    }
#endif
    for (;; ++i) {
      if constexpr (Bounded) {
        if (begin + i == end) break;
      }
      const char16_t u = begin[i];
      if (u == 0) break;
      visit(u);
      if (step<Bounded>(w, codeOf(u), begin, end, i, found, stop)) return kStopped;
    }
    return settleWholes({begin, i}, found, stop);
  }

  // A field with whole-text rules only needs its length.
  template <bool Bounded>
  std::size_t lengthOnly(const char16_t* begin, const char16_t* end, Found& found, SlotMask stop) const noexcept {
    std::size_t i = 0;
    if constexpr (Bounded) {
      const auto n = static_cast<std::size_t>(end - begin);
#if QUORVEX_FAST_BLOCKS
      for (const __m128i zero = _mm_setzero_si128(); i + 8 <= n; i += 8) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(begin + i));
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(x, zero)) != 0) break;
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

  Filter<(1U << kGramBits) / 64> grams_{};
  Filter<S.pairs ? 1024 : 1> pairs_{};
  Filter<S.singles ? 4 : 1> singles_{};
  std::array<Tiny, S.tiny + 1> tiny_{};
  std::array<std::uint16_t, S.entries + 2> runStart_{};
  std::array<Entry, S.entries + 1> entries_{};
  std::array<Whole, S.wholes + 1> wholes_{};
  std::size_t asciiWholes_ = 0;
  std::array<char16_t, S.pool + 1> pool_{};
};

// The matcher of one field for a classifier's sources.
template <const auto& Sources, rules::Field F>
constexpr auto fieldMatcher() {
  constexpr Shape shape = shapeOf(Sources, F);
  return FieldMatcher<shape>(Sources, F);
}

// --- Combined rules -------------------------------------------------------------------------------

template <std::size_t N>
class Gates {
 public:
  constexpr explicit Gates(std::span<const Source> sources) {
    std::size_t gate = firstGateSlot(sources);
    std::size_t n = 0;
    for (const Source& s : sources) {
      for (const rules::Rule& rule : s.rules) {
        if (!rule.combined()) continue;
        const bool always = gateGroup(rule) == GateGroup::None;
        gateMask_ |= bit(gate);
        anyAlways_ = anyAlways_ || always;
        gates_[n++] = Gate{&rule, static_cast<std::uint8_t>(gate++), s.slot, always};
      }
    }
  }

  // Decides the combined rules whose gate opened (and those without a gate) on the complete
  // texts, and marks their sources' slots.
  void settle(Found& found, const rules::Subject& subject) const noexcept {
    if ((found.once & gateMask_) == 0 && !anyAlways_) return;  // the common case: no gate opened
    for (const Gate& g : gates_) {
      if (found.has(g.target)) continue;  // its list has hit already
      if (!g.always && !found.has(g.gate)) continue;
      if (rules::evaluate(*g.rule, 0, subject)) found.mark(g.target);
    }
  }

 private:
  struct Gate {
    const rules::Rule* rule = nullptr;
    std::uint8_t gate = 0;
    std::uint8_t target = 0;
    bool always = false;
  };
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

#endif  // QUORVEX_TEXT_FAST_MATCH_H
