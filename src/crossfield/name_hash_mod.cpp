#include "crossfield/name_hash_mod.h"

#include <array>
#include <bit>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "boundary/labels.h"
#include "crossfield/mod_tag_table.h"
#include "crossfield/name_hash_mod_lists.h"
#include "names/host_names.h"
#include "text/fast_match.h"
#include "text/rules.h"
#include "text/string_ops.h"

namespace quorvex::crossfield {

namespace {

using text::View;

// Every code unit of a string object, NULs included. Cuts and indexes go by length; searches
// and comparisons stop at the first NUL (text::searchable).
View whole(const RcWideString& s) noexcept { return View(s.c_str(), s.length()); }

// The last n code units, or the whole text when it is shorter.
View lastUnits(View v, std::size_t n) noexcept { return n >= v.size() ? v : v.substr(v.size() - n); }

bool found(std::size_t position) noexcept { return position != text::npos; }

Verdict fromList(const char16_t* label, std::string_view list, std::span<const rules::Rule> table,
                 const rules::Subject& subject) noexcept {
  return fromHit(label, list, rules::firstHit(table, subject));
}

// A nickname ending in a plain space (no other white space), left by one leecher mod that also
// sends no mod string.
bool endsWithPlainSpace(const RcWideString& name) noexcept { return !name.empty() && whole(name).back() == u' '; }

// The nickname ends with '[', then four code units with punctuation or a control among them, then
// ']': the place where several mods put a version.
bool hasVersionTail(View name, long open) noexcept {
  if (open != static_cast<long>(name.size()) - 6) return false;
  for (std::size_t i = static_cast<std::size_t>(open) + 1; i <= static_cast<std::size_t>(open) + 4; ++i) {
    if (text::isPunct(name[i]) || text::isControl(name[i])) return true;
  }
  return false;
}

// Suffixes that a nickname ends with: a bracketed hex code, or a bracketed version whose owner
// the rest of the name and the mod string give away.
Verdict bracketTail(const RcWideString& userName, const RcWideString& modString) {
  const View name = whole(userName);
  if (name.size() < 7 || name.back() != u']') return {};
  const long open = text::lastIndexOf(userName, u'[');
  if (open < 0) return {};

  const View tail = name.substr(static_cast<std::size_t>(open) + 1);  // ends with the final ']'
  if (tail.size() > 2 && isHexToken(tail.substr(0, tail.size() - 1))) {
    return fromTest(labels::HexCodeAddon, "bracket tail", "hex code");
  }

  if (!hasVersionTail(name, open)) return {};
  // The community prefix ends with its own '[', so the version follows it directly.
  if (!modString.empty() && text::indexOf(userName, hosts::kCommunityPrefix) == 0 &&
      open == static_cast<long>(hosts::kCommunityPrefix.size()) - 1) {
    return fromTest(labels::TlhCommunity, "bracket tail", "community prefix");
  }
  if (modString.empty() && text::indexOf(userName, u'[') == open) {
    return fromTest(labels::GhostMod, "bracket tail", "single bracket, no mod string");
  }
  if (text::indexOf(userName, u"Silver Surfer User") == 0 &&
      !found(text::contains(text::searchable(modString), u"Silver"))) {
    return fromTest(labels::FakeSilverSurfer, "bracket tail", "default name, other mod");
  }
  return {};
}

// A mod string of exactly ten code units from a mod whose nicknames carry "[SE]" and end in "/]".
bool isMysteryModString(const RcWideString& userName, const RcWideString& modString) noexcept {
  return modString.length() == 10 && userName.length() > 4 &&
         found(text::contains(text::untilNul(lastUnits(whole(userName), 4)), u"/]")) &&
         found(text::contains(text::searchable(userName), u"[SE]"));
}

// Whether the nickname holds the mod tag of `modName`: « directly followed by the name.
bool carriesTag(View name, View modName) noexcept {
  for (std::size_t p = name.find(lists::kTagOpen); found(p); p = name.find(lists::kTagOpen, p + 1)) {
    if (name.substr(p + 1).starts_with(modName)) return true;
  }
  return false;
}

// The version that a mod string ends with, read from its last four code units.
float versionOf(const RcWideString& modString) noexcept {
  return static_cast<float>(text::parseDecimal(text::untilNul(lastUnits(whole(modString), 4))));
}

bool reachesThreshold(float version, float threshold) noexcept {
  return threshold == 0.0F || version == lists::kSpecialVersion || version >= threshold;
}

// Nickname and mod string disagree about a known mod: the nickname wears its tag and the mod
// string does not name it, or the mod string names it at a version whose builds always tag the
// nickname.
Verdict modTagTheft(const RcWideString& userName, const RcWideString& modString) {
  const ModTagNames& modNames = modTagNames();
  const View name = text::searchable(userName);
  const View mod = text::searchable(modString);
  for (std::size_t i = 0; i < modNames.size(); ++i) {
    const View modName = text::searchable(modNames[i]);
    const bool inName = carriesTag(name, modName);
    const bool inMod = found(text::contains(mod, modName));
    if (inName && !inMod) return {labels::ModStringThief, {"mod-tag theft", i + 1, "tag without mod name", {}}};
    if (inMod && !inName && reachesThreshold(versionOf(modString), lists::kModTags[i].threshold)) {
      return {labels::ModStringThief, {"mod-tag theft", i + 1, "mod name without tag", {}}};
    }
  }
  return {};
}

// A nickname padded with guillemet tags: two » at least six apart, the first at 6 or later, and
// a « five units before one of them.
// `first` and `last` are the indexes of the first and the last » (-1 for none).
bool paddedAround(const RcWideString& userName, long first, long last) {
  if (first < 6 || last - first < 6) return false;
  return text::charAt(userName, first - 5) == lists::kTagOpen || text::charAt(userName, last - 5) == lists::kTagOpen;
}
bool hasPaddings(const RcWideString& userName) {
  return paddedAround(userName, text::indexOf(userName, lists::kTagClose),
                      text::lastIndexOf(userName, lists::kTagClose));
}

// The checks for a non-empty mod string that nothing above has judged.
Verdict closingChecks(const RcWideString& userName, const RcWideString& modString, const rules::Subject& subject) {
  if (Verdict v = modTagTheft(userName, modString)) return v;
  if (hasPaddings(userName)) return fromTest(labels::BadUsernamePaddings, "paddings", "guillemet padding");
  if (Verdict v =
          fromList(labels::FakeVeryCD, lists::kSecondCounterfeitBuildName, lists::kSecondCounterfeitBuild, subject)) {
    return v;
  }
  return fromList(labels::CommunityUserHash, lists::kSecondCommunityHashesName, lists::kSecondCommunityHashes, subject);
}

// --- The one-pass form ---------------------------------------------------------------------------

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

// Slots in the order of the steps; the theft test has two per entry.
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
  long first = -1;
  long last = -1;
  long at = 0;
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

}  // namespace

const char16_t* classifyNameHashMod(const RcWideString& userName, const RcWideString& userHash,
                                    const RcWideString& modString) {
  if (userName.empty() || userHash.empty()) return nullptr;
  fast::Found f;
  rules::Subject subject;
  ClosingGuillemets guillemets;  // the paddings test's indexes, found on the same pass
  // A string object knows its length, so the scans go by blocks; each stops at the first NUL,
  // where the searchable part ends.
  subject[lists::N] = kScanName.scan(whole(userName), f, 0, guillemets).text;
  subject[lists::M] = kScanMod.scan(whole(modString), f, 0).text;
  subject[lists::H] = kScanHash.scan(whole(userHash), f, 0).text;
  kCombinedRules.settle(f, subject);

  if (f.has(kCounterfeit)) return labels::FakeVeryCD;
  if (f.has(kCommunity)) return labels::CommunityUserhash;
  if (f.has(kCorrupt)) return labels::CorruptUserhash;
  if (f.has(kBad)) return labels::BadUserhash;
  if (modString.empty() && endsWithPlainSpace(userName)) return labels::AEdit;
  if (isHexToken(whole(modString))) return labels::HexModstring;
  if (const Verdict v = bracketTail(userName, modString)) return v.label;
  if (isMysteryModString(userName, modString)) return labels::MysteryModString;
  if (modString.empty()) return nullptr;

  (void)modTagNames();  // made here on first use, as the theft test of the reference makes them
  // Only the entries where tag and name disagree can fire, in table order.
  constexpr fast::SlotMask kEntries = (fast::SlotMask{1} << lists::kModTagCount) - 1;
  const fast::SlotMask tagged = (f.once >> kTagInName) & kEntries;
  const fast::SlotMask named = (f.once >> kNameInMod) & kEntries;
  std::optional<float> version;  // read once, when an entry first needs it
  for (fast::SlotMask disagree = tagged ^ named; disagree != 0; disagree &= disagree - 1) {
    const auto i = static_cast<std::size_t>(std::countr_zero(disagree));
    if ((tagged >> i & 1U) != 0) return labels::ModStringThief;  // the tag without the name
    const float threshold = lists::kModTags[i].threshold;
    if (threshold == 0.0F) return labels::ModStringThief;  // any version: nothing to read
    if (!version) version = versionOf(modString);
    if (reachesThreshold(*version, threshold)) return labels::ModStringThief;
  }
  if (paddedAround(userName, guillemets.first, guillemets.last)) return labels::BadUsernamePaddings;
  if (f.has(kSecondCounterfeit)) return labels::FakeVeryCD;
  if (f.has(kSecondCommunity)) return labels::CommunityUserHash;
  return nullptr;
}

bool isHexToken(text::View text) noexcept {
  if (text.size() < 5 || text.size() > 25) return false;
  bool digit = false;
  bool upper = false;
  bool lower = false;
  for (const char16_t u : text) {
    if (u >= u'0' && u <= u'9') {
      digit = true;
    } else if (u >= u'A' && u <= u'F') {
      upper = true;
    } else if (u >= u'a' && u <= u'f') {
      lower = true;
    } else {
      return false;
    }
  }
  return digit && upper != lower;
}

Verdict judgeNameHashMod(const RcWideString& userName, const RcWideString& userHash, const RcWideString& modString) {
  if (userName.empty() || userHash.empty()) return {nullptr, {"empty arguments", 0, "empty name or hash", {}}};

  rules::Subject subject;
  subject[rules::Field::UserName] = text::searchable(userName);
  subject[rules::Field::ModString] = text::searchable(modString);
  subject[rules::Field::UserHash] = text::searchable(userHash);

  if (Verdict v = fromList(labels::FakeVeryCD, lists::kCounterfeitBuildName, lists::kCounterfeitBuild, subject))
    return v;
  if (Verdict v = fromList(labels::CommunityUserhash, lists::kCommunityHashesName, lists::kCommunityHashes, subject))
    return v;
  if (Verdict v = fromList(labels::CorruptUserhash, lists::kCorruptHashesName, lists::kCorruptHashes, subject))
    return v;
  if (Verdict v = fromList(labels::BadUserhash, lists::kBadHashesName, lists::kBadHashes, subject)) return v;
  if (modString.empty() && endsWithPlainSpace(userName)) {
    return fromTest(labels::AEdit, "empty mod string", "trailing space");
  }
  if (isHexToken(whole(modString))) return fromTest(labels::HexModstring, "hex mod string", "hex token");
  if (Verdict v = bracketTail(userName, modString)) return v;
  if (isMysteryModString(userName, modString)) {
    return fromTest(labels::MysteryModString, "mystery mod string", "ten units, [SE] and /]");
  }
  if (modString.empty()) return {};
  return closingChecks(userName, modString, subject);
}

}  // namespace quorvex::crossfield
