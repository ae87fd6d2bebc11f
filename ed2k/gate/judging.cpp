// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT

#include "gate/judging.h"

#include <utf8.h>

#include <algorithm>
#include <iterator>

#include "quorvex.h"
#include "quorvex_catalog.h"

namespace quorvex::ed2k::gate {

namespace {

constexpr std::string_view kHelloTagExport = qvz_export_name(QVZ_EXPORT_HelloTag);
constexpr std::string_view kUsernameSoftExport = qvz_export_name(QVZ_EXPORT_UsernameSoft);
constexpr std::string_view kUsernameHardExport = qvz_export_name(QVZ_EXPORT_UsernameHard);
constexpr std::string_view kModstringSoftExport = qvz_export_name(QVZ_EXPORT_ModstringSoft);
constexpr std::string_view kModstringHardExport = qvz_export_name(QVZ_EXPORT_ModstringHard);
constexpr std::string_view kNameHashModExport = qvz_export_name(QVZ_EXPORT_NameHashMod);

std::u16string widen(std::string_view utf8) {
  std::u16string out;
  // The version string is built by the decoder from known client names and digits; should it
  // ever carry bytes that are not UTF-8, the check sees the replacement character for them.
  std::string valid;
  utf8::replace_invalid(utf8.begin(), utf8.end(), std::back_inserter(valid));
  utf8::utf8to16(valid.begin(), valid.end(), std::back_inserter(out));
  return out;
}

}  // namespace

bool BanPolicy::bans(const char16_t* label) const {
  if (label == nullptr) return false;
  if (labels_.empty()) return true;
  const std::u16string_view text(label);
  return std::any_of(labels_.begin(), labels_.end(), [&](const std::u16string& l) { return l == text; });
}

// The answer of one export over several values, by the catalog's rule: the first label the
// policy bans, else the first label, else null.
class Pick {
 public:
  explicit Pick(const BanPolicy& policy) : policy_(policy) {}
  void add(const char16_t* label) { qvz_pick_add(&pick_, label, policy_.bans(label)); }
  const char16_t* label() const { return pick_.label; }

 private:
  const BanPolicy& policy_;
  qvz_pick pick_{};
};

Judgement judgeHello(const PeerRecord& record, Check check, const BanPolicy& policy) {
  Judgement j;
  const auto answer = [&](std::string_view name, const char16_t* label) {
    j.answers.push_back({name, label});
    if (j.banned == nullptr && policy.bans(label)) j.banned = label;
  };
  const bool hard = check == Check::Hard;

  Pick tags(policy);
  for (const std::int32_t tag : record.helloTags) tags.add(QVZCheckHelloTag(tag));
  answer(kHelloTagExport, tags.label());

  // A tag the hello carries more than once is judged on each of its values: a host may keep
  // any of them.
  if (record.name) {
    Pick names(policy);
    const auto judgeName = [&](const std::u16string& name) {
      names.add(hard ? QVZCheckUsername_Hard(name.c_str()) : QVZCheckUsername_Soft(name.c_str()));
    };
    judgeName(*record.name);
    for (const std::u16string& name : record.repeatedNames) judgeName(name);
    answer(hard ? kUsernameHardExport : kUsernameSoftExport, names.label());
  }
  const std::u16string version = widen(record.version);
  Pick mods(policy);
  const auto judgeMod = [&](const std::u16string& mod, const std::u16string& clientVersion) {
    mods.add(hard ? QVZCheckModstring_Hard(mod.c_str(), clientVersion.c_str())
                  : QVZCheckModstring_Soft(mod.c_str(), clientVersion.c_str()));
  };
  judgeMod(record.mod, version);
  for (const std::u16string& mod : record.repeatedMods) judgeMod(mod, version);
  for (const std::string& other : record.repeatedVersions) judgeMod(record.mod, widen(other));
  answer(hard ? kModstringHardExport : kModstringSoftExport, mods.label());
  if (record.name) {
    const std::u16string wideHash = widen(record.hash);
    const RcWideString hash(wideHash.data(), wideHash.size());
    Pick crossed(policy);
    // The nickname goes by value: the copy's reference is the library's to drop.
    const auto judgeCrossed = [&](const std::u16string& name, const std::u16string& mod) {
      crossed.add(QVZCheckNameAndHashAndMod(RcWideString(name.data(), name.size()), hash,
                                            RcWideString(mod.data(), mod.size())));
    };
    judgeCrossed(*record.name, record.mod);
    for (const std::u16string& name : record.repeatedNames) judgeCrossed(name, record.mod);
    for (const std::u16string& mod : record.repeatedMods) judgeCrossed(*record.name, mod);
    answer(kNameHashModExport, crossed.label());
  }
  return j;
}

ExportAnswer judgeMessage(const std::u16string& message) {
  return {kMessageSpamExport, QVZCheckMessageSpam(message.c_str())};
}

std::string labelText(const char16_t* label) {
  std::string out;
  if (label == nullptr) return out;
  const std::u16string_view text(label);
  utf8::unchecked::utf16to8(text.begin(), text.end(), std::back_inserter(out));
  return out;
}

}  // namespace quorvex::ed2k::gate
