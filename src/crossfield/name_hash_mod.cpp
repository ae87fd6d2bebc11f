// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// The one-pass form of the name, hash and mod classifier: one scan over each text finds every
// list's hits and the theft test's searches (and the paddings test's guillemets); then the steps
// are decided on what the scans found.
#include "crossfield/name_hash_mod.h"

#include <array>
#include <bit>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "crossfield/name_hash_mod_steps.h"
#include "fast/fast_match.h"

namespace quorvex::crossfield {

namespace {

using namespace name_hash_mod_steps;

// The theft test's searches as rows: the mod tag (« and the mod name) in the nickname, and the
// mod name in the mod string, both case-sensitive, for each entry of lists::kModTags.
struct TagText {
  std::array<char16_t, 32> units{};
  std::size_t size = 0;
  constexpr View view() const { return {units.data(), size}; }
};
constexpr std::array<TagText, lists::kModTagCount> kTagTexts = [] {
  std::array<TagText, lists::kModTagCount> tags{};
  for (std::size_t i = 0; i < lists::kModTagCount; ++i) {
    const View name = lists::kModTags[i].name;
    if (name.size() + 1 > tags[i].units.size()) throw "mod name too long";
    tags[i].units[0] = lists::kTagOpen;
    for (std::size_t k = 0; k < name.size(); ++k) tags[i].units[k + 1] = name[k];
    tags[i].size = name.size() + 1;
  }
  return tags;
}();

template <std::size_t... I>
constexpr std::array<rules::Rule, 2 * sizeof...(I)> theftSearches(std::index_sequence<I...>) {
  return {rules::Rule{rules::Mode::Contains, lists::N, kTagTexts[I].view()}...,
          rules::Rule{rules::Mode::Contains, lists::M, lists::kModTags[I].name}...};
}
constexpr auto kTheftSearches = theftSearches(std::make_index_sequence<lists::kModTagCount>{});

constexpr auto kSources = [] {
  std::array<fast::Source, 6 + 2 * lists::kModTagCount> s{};
  s[0] = {lists::kCounterfeitBuild, kCounterfeit};
  s[1] = {lists::kCommunityHashes, kCommunity};
  s[2] = {lists::kCorruptHashes, kCorrupt};
  s[3] = {lists::kBadHashes, kBad};
  s[4] = {lists::kSecondCounterfeitBuild, kSecondCounterfeit};
  s[5] = {lists::kSecondCommunityHashes, kSecondCommunity};
  for (std::size_t i = 0; i < kTheftSearches.size(); ++i) {
    s[6 + i] = {std::span<const rules::Rule>(&kTheftSearches[i], 1), static_cast<std::uint8_t>(kTagInName + i)};
  }
  return s;
}();
constexpr auto kScanName = fast::fieldMatcher<kSources, lists::N>();

// The indexes of the first and the last » of the searchable nickname, as indexOf and lastIndexOf
// give them.
struct ClosingGuillemets {
  Index first = -1;
  Index last = -1;
  Index at = 0;
  void operator()(char16_t u) noexcept {
    if (u == lists::kTagClose) [[unlikely]] {
      if (first < 0) first = at;
      last = at;
    }
    ++at;
  }
};
constexpr auto kScanMod = fast::fieldMatcher<kSources, lists::M>();
constexpr auto kScanHash = fast::fieldMatcher<kSources, lists::H>();
constexpr auto kCombinedRules = fast::gates<kSources>();

static_assert(fast::coversSteps(kSteps, kSources));

}  // namespace

const char16_t* classifyNameHashMod(const RcWideString& userName, const RcWideString& userHash,
                                    const RcWideString& modString) {
  fast::Found f;
  rules::Subject subject;
  ClosingGuillemets guillemets;  // the paddings test's indexes, found on the same pass
  if (!userName.empty() && !userHash.empty()) {
    // A string object knows its length, so the scans go by blocks; each stops at the first NUL,
    // where the searchable part ends.
    subject[lists::N] = kScanName.scan(whole(userName), f, 0, guillemets).text;
    subject[lists::M] = kScanMod.scan(whole(modString), f, 0).text;
    subject[lists::H] = kScanHash.scan(whole(userHash), f, 0).text;
    kCombinedRules.settle(f, subject);
  }
  SharedTests shared(userName, userHash, modString);
  return fast::decide<kSteps>(f, [&](auto step) {
    constexpr Test test = static_cast<Test>(kSteps[step].id);
    if constexpr (test == kTheft) {
      (void)theftTestNames();
      // Only the entries where tag and name disagree can fire, in table order.
      constexpr fast::SlotMask kEntries = (fast::SlotMask{1} << lists::kModTagCount) - 1;
      const fast::SlotMask tagged = (f.once >> kTagInName) & kEntries;
      const fast::SlotMask named = (f.once >> kNameInMod) & kEntries;
      std::optional<float> version;  // read once, when an entry first needs it
      for (fast::SlotMask disagree = tagged ^ named; disagree != 0; disagree &= disagree - 1) {
        const auto i = static_cast<std::size_t>(std::countr_zero(disagree));
        if ((tagged >> i & 1U) != 0) return true;  // the tag without the name
        const float threshold = lists::kModTags[i].threshold;
        if (threshold == 0.0F) return true;  // any version: nothing to read
        if (!version) version = versionOf(modString);
        if (reachesThreshold(*version, threshold)) return true;
      }
      return false;
    } else if constexpr (test == kPaddings) {
      return paddedAround(userName, guillemets.first, guillemets.last);
    } else {
      return shared.holds<test>();
    }
  });
}

}  // namespace quorvex::crossfield
