// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// Inputs that sit close to the patterns of rule tables: each pattern with one unit's case swapped,
// cut at either end, with a unit changed or inserted, and random strings of such fragments. They
// are what a one-pass matcher most easily gets wrong, so its tests run it on them against the
// reference evaluator.
#ifndef QUORVEX_TESTS_SUPPORT_NEAR_MISSES_H
#define QUORVEX_TESTS_SUPPORT_NEAR_MISSES_H

#include <cstddef>
#include <initializer_list>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "catalog/catalog.h"
#include "rules/rules.h"

namespace quorvex::testing {

// Every pattern that the tables search for, in table order.
inline std::vector<std::u16string> patternsOf(std::initializer_list<std::span<const rules::Rule>> tables) {
  std::vector<std::u16string> out;
  for (const auto table : tables) {
    for (const rules::Rule& rule : table) {
      for (const rules::AnyOf* group : {&rule.first, &rule.second}) {
        for (const rules::Test& t : group->span()) out.emplace_back(t.pattern);
      }
    }
  }
  return out;
}

// Every pattern of the lists of one export, found through the rule catalog. (Through the catalog
// and not by naming the tables, so that a test binary's copy of a table keeps coming from the
// tests that compare its addresses.)
inline std::vector<std::u16string> patternsOfExport(std::string_view exportName) {
  std::vector<std::u16string> out;
  for (const catalog::NamedList& list : catalog::lists()) {
    if (list.classifier != exportName) continue;
    for (std::u16string& p : patternsOf({list.rules})) out.push_back(std::move(p));
  }
  return out;
}

// A unit of the other case where there is one. Some letters have partners outside Latin-1 that
// fold onto them (the Kelvin sign onto k, the long s onto s, the angstrom sign onto å); the dotted
// capital I has no simple folding at all, so it must not match i.
inline char16_t otherCase(char16_t u) {
  if ((u >= u'a' && u <= u'z') || (u >= 0xE0 && u <= 0xFE && u != 0xF7)) return static_cast<char16_t>(u - 0x20);
  if ((u >= u'A' && u <= u'Z') || (u >= 0xC0 && u <= 0xDE && u != 0xD7)) return static_cast<char16_t>(u + 0x20);
  if (u == 0xFF) return 0x178;
  return u;
}
inline char16_t lookalike(char16_t u) {
  switch (u) {
    case u'k':
    case u'K':
      return 0x212A;
    case u's':
    case u'S':
      return 0x17F;
    case u'i':
    case u'I':
      return 0x130;
    case 0xE5:
    case 0xC5:
      return 0x212B;
    case 0xB5:
      return 0x39C;
    default:
      return otherCase(u);
  }
}

// Systematic near misses of one pattern.
inline std::vector<std::u16string> variantsOf(std::u16string_view pattern) {
  const std::u16string p(pattern);
  std::vector<std::u16string> out = {p, u"x" + p + u"y", p + p, u" " + p, p + u" "};
  std::u16string swapped = p;
  for (char16_t& u : swapped) u = otherCase(u);
  out.push_back(swapped);
  for (std::size_t k = 0; k < p.size(); ++k) {
    std::u16string v = p;
    v[k] = otherCase(p[k]);
    if (v != p) out.push_back(v);
    v[k] = lookalike(p[k]);
    if (v != p) out.push_back(v);
    v[k] = u'x';
    out.push_back(v);
    v = p;
    v.insert(k, 1, u'-');
    out.push_back(v);
    out.push_back(p.substr(0, k));   // cut at the end
    out.push_back(p.substr(k + 1));  // cut at the start
  }
  return out;
}

// Random strings of mutated fragments of the given pieces.
class NearMisses {
 public:
  NearMisses(std::vector<std::u16string> pieces, unsigned seed) : pieces_(std::move(pieces)), random_(seed) {
    for (const char16_t* extra : {u"x", u" ", u"-", u".", u"[", u"]", u"1", u"a", u"Ø", u"\u212A", u"\u00A0"}) {
      pieces_.emplace_back(extra);
    }
  }

  std::u16string next(std::size_t maxPieces = 4) {
    std::u16string s;
    for (std::size_t k = random_() % (maxPieces + 1); k > 0; --k) s += mutate(pieces_[random_() % pieces_.size()]);
    return s;
  }

 private:
  std::u16string mutate(std::u16string s) {
    if (s.empty()) return s;
    switch (random_() % 8) {
      case 0:
        s.pop_back();
        break;
      case 1:
        s.erase(0, 1);
        break;
      case 2:
        for (char16_t& u : s) u = random_() % 2 ? otherCase(u) : u;
        break;
      case 3: {
        const std::size_t at = random_() % s.size();
        s[at] = lookalike(s[at]);
        break;
      }
      case 4:
        s.insert(random_() % s.size(), 1, u"- x.\u0001"[random_() % 5]);
        break;
      case 5:
        s = s.substr(random_() % s.size());
        break;
      default:
        break;  // whole
    }
    return s;
  }

  std::vector<std::u16string> pieces_;
  std::mt19937 random_;
};

}  // namespace quorvex::testing

#endif  // QUORVEX_TESTS_SUPPORT_NEAR_MISSES_H
