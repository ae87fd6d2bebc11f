// A one-pass matcher derived, at compile time, from a rule table whose rules all give one label.
//
// Such a list only needs "does any rule hit", so instead of one substring search per pattern the
// matcher walks each searched text once. At every position it folds two code units, looks their
// bigram up in a bitmap of the patterns' first two folded units, and verifies only the few
// patterns of that bucket: under the case pairs for ContainsNoCase, unit for unit for Contains.
// Single-unit patterns are looked up per unit. Whole-text rules compare by length first; combined
// rules are few and run through the reference evaluator. The answer is always the reference
// evaluator's (see tests/text/fast_match_test.cpp and the classifiers' differential tests).
#ifndef QUORVEX_TEXT_FAST_MATCH_H
#define QUORVEX_TEXT_FAST_MATCH_H

#include <array>
#include <cstddef>
#include <cstdint>

#include "text/rules.h"
#include "text/unicode_tables.h"

namespace quorvex::fast {

// Folding of the units below 0x100 from one table read; the others through the Unicode tables.
inline constexpr std::array<char16_t, 256> kLatin1Fold = [] {
  std::array<char16_t, 256> table{};
  for (unsigned u = 0; u < 256; ++u) table[u] = text::unicode::simpleFold(static_cast<char16_t>(u));
  return table;
}();

constexpr char16_t foldUnit(char16_t u) noexcept { return u < 0x100 ? kLatin1Fold[u] : text::unicode::simpleFold(u); }

inline constexpr std::size_t kBuckets = 4096;

constexpr std::size_t bucketOf(char16_t folded0, char16_t folded1) noexcept {
  const std::uint32_t mixed = (static_cast<std::uint32_t>(folded0) * 0x9E3779B1U) ^ (folded1 * 0x85EBCA77U);
  return (mixed >> 12) & (kBuckets - 1);
}

template <std::size_t N>
class ListMatcher {
 public:
  constexpr explicit ListMatcher(const rules::Rule (&table)[N]) : table_(table) {
    for (std::size_t i = 0; i < N; ++i) {
      const rules::Rule& rule = table[i];
      if (rule.combined()) {
        combined_[combinedCount_++] = static_cast<std::uint16_t>(i);
        continue;
      }
      const rules::Test& test = rule.first.tests[0];
      const auto field = static_cast<std::size_t>(test.field);
      if (test.mode == rules::Mode::EqualsNoCaseShell || test.mode == rules::Mode::EqualsNoCaseAscii) {
        whole_[wholeCount_++] = &test;
      } else if (test.pattern.size() == 1) {
        single_[singleCount_++] = &test;
        fieldUsed_[field] = true;
      } else {
        const std::size_t bucket = bucketOf(foldUnit(test.pattern[0]), foldUnit(test.pattern[1]));
        fields_[field].bitmap[bucket / 64] |= std::uint64_t{1} << (bucket % 64);
        ++fields_[field].start[bucket + 1];
        fieldUsed_[field] = true;
      }
    }
    for (Field& f : fields_) {
      for (std::size_t b = 0; b < kBuckets; ++b) f.start[b + 1] += f.start[b];
    }
    std::array<std::array<std::uint16_t, kBuckets>, rules::kFieldCount> fill{};
    for (std::size_t i = 0; i < N; ++i) {
      const rules::Rule& rule = table[i];
      if (rule.combined()) continue;
      const rules::Test& test = rule.first.tests[0];
      if (test.mode == rules::Mode::EqualsNoCaseShell || test.mode == rules::Mode::EqualsNoCaseAscii) continue;
      if (test.pattern.size() == 1) continue;
      const auto field = static_cast<std::size_t>(test.field);
      const std::size_t bucket = bucketOf(foldUnit(test.pattern[0]), foldUnit(test.pattern[1]));
      fields_[field].entries[fields_[field].start[bucket] + fill[field][bucket]++] = &test;
    }
  }

  // True when any rule of the table hits the subject.
  bool anyHit(const rules::Subject& subject) const noexcept {
    for (std::size_t i = 0; i < wholeCount_; ++i) {
      if (rules::find(*whole_[i], subject) != text::npos) return true;
    }
    for (std::size_t f = 0; f < rules::kFieldCount; ++f) {
      if (fieldUsed_[f] && scan(f, subject.texts[f])) return true;
    }
    for (std::size_t i = 0; i < combinedCount_; ++i) {
      if (rules::evaluate(table_[combined_[i]], combined_[i], subject)) return true;
    }
    return false;
  }

 private:
  struct Field {
    std::array<std::uint64_t, kBuckets / 64> bitmap{};
    std::array<std::uint16_t, kBuckets + 1> start{};
    std::array<const rules::Test*, N> entries{};
  };

  static bool verify(const rules::Test& test, text::View rest) noexcept {
    const text::View pattern = test.pattern;
    if (pattern.size() > rest.size()) return false;
    if (test.mode == rules::Mode::Contains) return rest.substr(0, pattern.size()) == pattern;
    for (std::size_t k = 0; k < pattern.size(); ++k) {
      if (rest[k] != pattern[k] && foldUnit(rest[k]) != foldUnit(pattern[k])) return false;
    }
    return true;
  }

  bool scan(std::size_t f, text::View t) const noexcept {
    const Field& field = fields_[f];
    char16_t next = t.empty() ? u'\0' : foldUnit(t[0]);
    for (std::size_t p = 0; p < t.size(); ++p) {
      const char16_t here = next;
      for (std::size_t i = 0; i < singleCount_; ++i) {
        const rules::Test& test = *single_[i];
        if (static_cast<std::size_t>(test.field) != f) continue;
        if (test.mode == rules::Mode::Contains ? t[p] == test.pattern[0] : here == foldUnit(test.pattern[0])) {
          return true;
        }
      }
      if (p + 1 >= t.size()) break;
      next = foldUnit(t[p + 1]);
      const std::size_t bucket = bucketOf(here, next);
      if ((field.bitmap[bucket / 64] >> (bucket % 64) & 1U) == 0) continue;
      for (std::size_t e = field.start[bucket]; e < field.start[bucket + 1]; ++e) {
        if (verify(*field.entries[e], t.substr(p))) return true;
      }
    }
    return false;
  }

  const rules::Rule* table_;
  std::array<Field, rules::kFieldCount> fields_{};
  std::array<bool, rules::kFieldCount> fieldUsed_{};
  std::array<const rules::Test*, N> whole_{};
  std::size_t wholeCount_ = 0;
  std::array<const rules::Test*, N> single_{};
  std::size_t singleCount_ = 0;
  std::array<std::uint16_t, N> combined_{};
  std::size_t combinedCount_ = 0;
};

}  // namespace quorvex::fast

#endif  // QUORVEX_TEXT_FAST_MATCH_H
