// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// The name, hash and mod classifier as data: its steps in order and the structural tests that
// both forms share. Included by the one-pass form (name_hash_mod.cpp) and the reference
// (name_hash_mod_reference.cpp) only.
#ifndef QUORVEX_CROSSFIELD_NAME_HASH_MOD_STEPS_H
#define QUORVEX_CROSSFIELD_NAME_HASH_MOD_STEPS_H

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "crossfield/mod_tag_table.h"
#include "crossfield/name_hash_mod.h"
#include "crossfield/name_hash_mod_lists.h"
#include "quorvex.h"
#include "quorvex_catalog.h"
#include "rules/host_names.h"
#include "rules/labels.h"
#include "rules/steps.h"
#include "text/string_ops.h"
#include "text/text.h"

namespace quorvex::crossfield::name_hash_mod_steps {

using text::Index;
using text::View;

// Every code unit of a string object, NULs included. Cuts and indexes go by length; searches
// and comparisons stop at the first NUL (text::searchable).
inline View whole(const RcWideString& s) noexcept { return View(s.c_str(), s.length()); }

// The last n code units, or the whole text when it is shorter.
inline View lastUnits(View v, std::size_t n) noexcept { return n >= v.size() ? v : v.substr(v.size() - n); }

inline bool found(std::size_t position) noexcept { return position != text::npos; }

// A nickname ending in a plain space (no other white space), left by one leecher mod that also
// sends no mod string.
inline bool endsWithPlainSpace(const RcWideString& name) noexcept {
  return !name.empty() && whole(name).back() == u' ';
}

// The nickname ends with '[', then four code units with punctuation or a control among them, then
// ']': the place where several mods put a version.
inline bool hasVersionTail(View name, Index open) noexcept {
  if (open != static_cast<Index>(name.size()) - 6) return false;
  for (std::size_t i = static_cast<std::size_t>(open) + 1; i <= static_cast<std::size_t>(open) + 4; ++i) {
    if (text::isPunct(name[i]) || text::isControl(name[i])) return true;
  }
  return false;
}

// Suffixes that a nickname ends with: a bracketed hex code, or a bracketed version whose owner
// the rest of the name and the mod string give away. What the four bracket-tail tests share.
struct BracketTail {
  Index open = -1;       // the last '[' of a nickname of 7 units or more that ends with ']'
  bool hexCode = false;  // between them a hex token
  bool version = false;  // between them a version
};
inline BracketTail bracketTailOf(const RcWideString& userName) noexcept {
  BracketTail t;
  const View name = whole(userName);
  if (name.size() < 7 || name.back() != u']') return t;
  t.open = text::lastIndexOf(userName, u'[');
  if (t.open < 0) return t;
  const View tail = name.substr(static_cast<std::size_t>(t.open) + 1);  // ends with the final ']'
  t.hexCode = tail.size() > 2 && isHexToken(tail.substr(0, tail.size() - 1));
  t.version = hasVersionTail(name, t.open);
  return t;
}
// The community prefix ends with its own '[', so the version follows it directly.
inline bool communityVersion(const BracketTail& t, const RcWideString& userName,
                             const RcWideString& modString) noexcept {
  return t.version && !modString.empty() && text::indexOf(userName, hosts::kCommunityPrefix) == 0 &&
         t.open == static_cast<Index>(hosts::kCommunityPrefix.size()) - 1;
}
inline bool singleBracketVersion(const BracketTail& t, const RcWideString& userName,
                                 const RcWideString& modString) noexcept {
  return t.version && modString.empty() && text::indexOf(userName, u'[') == t.open;
}
inline bool defaultNameOtherMod(const BracketTail& t, const RcWideString& userName,
                                const RcWideString& modString) noexcept {
  return t.version && text::indexOf(userName, u"Silver Surfer User") == 0 &&
         !found(text::contains(text::searchable(modString), u"Silver"));
}

// A mod string of exactly ten code units from a mod whose nicknames carry "[SE]" and end in "/]".
inline bool isMysteryModString(const RcWideString& userName, const RcWideString& modString) noexcept {
  return modString.length() == 10 && userName.length() > 4 &&
         found(text::contains(text::untilNul(lastUnits(whole(userName), 4)), u"/]")) &&
         found(text::contains(text::searchable(userName), u"[SE]"));
}

// The version that a mod string ends with, read from its last four code units.
inline float versionOf(const RcWideString& modString) noexcept {
  return static_cast<float>(text::parseDecimal(text::untilNul(lastUnits(whole(modString), 4))));
}

inline bool reachesThreshold(float version, float threshold) noexcept {
  return threshold == 0.0F || version == lists::kSpecialVersion || version >= threshold;
}

// The theft test works on the mod names as string objects, made on its first use (see
// mod_tag_table.h): whichever form answers, the first call that reaches the test makes them, and
// a call that cannot make them answers nothing. Both forms reach them through here.
inline const ModTagNames& theftTestNames() { return modTagNames(); }

// A nickname padded with guillemet tags: two » at least six apart, the first at 6 or later, and
// a « five units before one of them.
// `first` and `last` are the indexes of the first and the last » (-1 for none).
inline bool paddedAround(const RcWideString& userName, Index first, Index last) {
  if (first < 6 || last - first < 6) return false;
  return text::charAt(userName, first - 5) == lists::kTagOpen || text::charAt(userName, last - 5) == lists::kTagOpen;
}

// Structural tests.
enum Test : std::uint8_t {
  kEmptyArguments,
  kAEdit,
  kHexModstring,
  kHexCodeAddon,
  kCommunityVersion,
  kSingleBracketVersion,
  kDefaultNameOtherMod,
  kMystery,
  kNoModString,
  kTheft,     // each form decides it on what it has: the mod names, or the scan's slots
  kPaddings,  // the same: the indexes of the » by search, or from the scan
};

// The structural tests that both forms decide alike, on one call's three texts. The bracket
// tail is read once, by the first of its four tests that the walk reaches.
class SharedTests {
 public:
  SharedTests(const RcWideString& userName, const RcWideString& userHash, const RcWideString& modString) noexcept
      : name_(userName), hash_(userHash), mod_(modString) {}

  template <Test T>
  bool holds() noexcept {
    if constexpr (T == kEmptyArguments) {
      return name_.empty() || hash_.empty();
    } else if constexpr (T == kAEdit) {
      return mod_.empty() && endsWithPlainSpace(name_);
    } else if constexpr (T == kHexModstring) {
      return isHexToken(whole(mod_));
    } else if constexpr (T == kHexCodeAddon) {
      return tail().hexCode;
    } else if constexpr (T == kCommunityVersion) {
      return communityVersion(tail(), name_, mod_);
    } else if constexpr (T == kSingleBracketVersion) {
      return singleBracketVersion(tail(), name_, mod_);
    } else if constexpr (T == kDefaultNameOtherMod) {
      return defaultNameOtherMod(tail(), name_, mod_);
    } else if constexpr (T == kMystery) {
      return isMysteryModString(name_, mod_);
    } else {
      static_assert(T == kNoModString, "the theft and paddings tests are each form's own");
      return mod_.empty();
    }
  }

 private:
  const BracketTail& tail() noexcept {
    if (!tailRead_) tail_ = bracketTailOf(name_);
    tailRead_ = true;
    return tail_;
  }

  const RcWideString& name_;
  const RcWideString& hash_;
  const RcWideString& mod_;
  BracketTail tail_;
  bool tailRead_ = false;
};

// One-pass slots in the order of the steps; the theft test has two per entry.
enum Slot : std::uint8_t {
  kCounterfeit,
  kCommunity,
  kCorrupt,
  kBad,
  kSecondCounterfeit,
  kSecondCommunity,
  kTagInName,                                     // + entry
  kNameInMod = kTagInName + lists::kModTagCount,  // + entry
  kSlotCount = kNameInMod + lists::kModTagCount,
};

inline constexpr std::string_view kBracketTail = "bracket tail";

inline constexpr std::string_view kExportName = qvz_export_name(QVZ_EXPORT_NameHashMod);

// The lists of the first block, the structural checks on mod string and nickname; then, for a
// non-empty mod string only, the theft test, the paddings and the closing lists.
inline constexpr rules::Step kSteps[] = {
    rules::noVerdictStep("empty arguments", "empty name or hash", kEmptyArguments),
    rules::listStep(lists::kCounterfeitBuildList, kCounterfeit),
    rules::listStep(lists::kCommunityHashesList, kCommunity),
    rules::listStep(lists::kCorruptHashesList, kCorrupt),
    rules::listStep(lists::kBadHashesList, kBad),
    rules::testStep(labels::AEdit, "empty mod string", "trailing space", kAEdit),
    rules::testStep(labels::HexModstring, "hex mod string", "hex token", kHexModstring),
    rules::testStep(labels::HexCodeAddon, kBracketTail, "hex code", kHexCodeAddon),
    rules::testStep(labels::TlhCommunity, kBracketTail, "community prefix", kCommunityVersion),
    rules::testStep(labels::GhostMod, kBracketTail, "single bracket, no mod string", kSingleBracketVersion),
    rules::testStep(labels::FakeSilverSurfer, kBracketTail, "default name, other mod", kDefaultNameOtherMod),
    rules::testStep(labels::MysteryModString, "mystery mod string", "ten units, [SE] and /]", kMystery),
    rules::noVerdictStep({}, {}, kNoModString),
    rules::testStep(labels::ModStringThief, "mod-tag theft", {}, kTheft),
    rules::testStep(labels::BadUsernamePaddings, "paddings", "guillemet padding", kPaddings),
    rules::listStep(lists::kSecondCounterfeitBuildList, kSecondCounterfeit),
    rules::listStep(lists::kSecondCommunityHashesList, kSecondCommunity),
};

}  // namespace quorvex::crossfield::name_hash_mod_steps

#endif  // QUORVEX_CROSSFIELD_NAME_HASH_MOD_STEPS_H
