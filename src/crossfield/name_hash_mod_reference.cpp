// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// The reference form of the name, hash and mod classifier: every step evaluated in turn, the
// first that holds explained.
#include <cstddef>
#include <string_view>

#include "crossfield/name_hash_mod.h"
#include "crossfield/name_hash_mod_steps.h"
#include "rules/steps.h"

namespace quorvex::crossfield {

namespace {

using namespace name_hash_mod_steps;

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

// The entry (its 1-based place in the table) and which way it disagrees.
bool theftAt(std::size_t entry, std::string_view how, Reason& why) noexcept {
  why.position = entry + 1;
  why.test = how;
  return true;
}

// Nickname and mod string disagree about a known mod: the nickname wears its tag and the mod
// string does not name it, or the mod string names it at a version whose builds always tag the
// nickname.
bool modTagTheft(const RcWideString& userName, const RcWideString& modString, Reason& why) {
  const ModTagNames& modNames = theftTestNames();
  const View name = text::searchable(userName);
  const View mod = text::searchable(modString);
  for (std::size_t i = 0; i < modNames.size(); ++i) {
    const View modName = text::searchable(modNames[i]);
    const bool inName = carriesTag(name, modName);
    const bool inMod = found(text::contains(mod, modName));
    if (inName && !inMod) return theftAt(i, "tag without mod name", why);
    if (inMod && !inName && reachesThreshold(versionOf(modString), lists::kModTags[i].threshold)) {
      return theftAt(i, "mod name without tag", why);
    }
  }
  return false;
}

bool hasPaddings(const RcWideString& userName) {
  return paddedAround(userName, text::indexOf(userName, lists::kTagClose),
                      text::lastIndexOf(userName, lists::kTagClose));
}

}  // namespace

Verdict explainNameHashMod(const RcWideString& userName, const RcWideString& userHash, const RcWideString& modString) {
  rules::Subject subject;
  subject[rules::Field::UserName] = text::searchable(userName);
  subject[rules::Field::ModString] = text::searchable(modString);
  subject[rules::Field::UserHash] = text::searchable(userHash);
  SharedTests shared(userName, userHash, modString);
  return rules::explainSteps<kSteps>(subject, [&](auto step, Reason& why) {
    constexpr Test test = static_cast<Test>(kSteps[step].id);
    if constexpr (test == kTheft) {
      return modTagTheft(userName, modString, why);
    } else if constexpr (test == kPaddings) {
      return hasPaddings(userName);
    } else {
      return shared.holds<test>();
    }
  });
}

}  // namespace quorvex::crossfield
