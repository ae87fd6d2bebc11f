#include "crossfield/name_hash_mod.h"

#include <optional>
#include <span>
#include <string_view>

#include "boundary/labels.h"
#include "crossfield/mod_tag_table.h"
#include "crossfield/name_hash_mod_lists.h"
#include "names/host_names.h"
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
bool hasPaddings(const RcWideString& userName) {
  const long first = text::indexOf(userName, lists::kTagClose);
  const long last = text::lastIndexOf(userName, lists::kTagClose);
  if (first < 6 || last - first < 6) return false;
  return text::charAt(userName, first - 5) == lists::kTagOpen || text::charAt(userName, last - 5) == lists::kTagOpen;
}

// The checks for a non-empty mod string that nothing above has judged.
Verdict closingChecks(const RcWideString& userName, const RcWideString& modString, const rules::Subject& subject) {
  if (Verdict v = modTagTheft(userName, modString)) return v;
  if (hasPaddings(userName)) return fromTest(labels::BadUsernamePaddings, "paddings", "guillemet padding");
  if (Verdict v = fromList(labels::FakeVeryCD, "second counterfeit build", lists::kSecondCounterfeitBuild, subject)) {
    return v;
  }
  return fromList(labels::CommunityUserHash, "second community hashes", lists::kSecondCommunityHashes, subject);
}

}  // namespace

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

  if (Verdict v = fromList(labels::FakeVeryCD, "counterfeit build", lists::kCounterfeitBuild, subject)) return v;
  if (Verdict v = fromList(labels::CommunityUserhash, "community hashes", lists::kCommunityHashes, subject)) return v;
  if (Verdict v = fromList(labels::CorruptUserhash, "corrupt hashes", lists::kCorruptHashes, subject)) return v;
  if (Verdict v = fromList(labels::BadUserhash, "bad hash", lists::kBadHashes, subject)) return v;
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
