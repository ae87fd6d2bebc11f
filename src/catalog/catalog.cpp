// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT

#include "catalog/catalog.h"

#include <algorithm>
#include <array>

#include "chat/message_spam_steps.h"
#include "crossfield/name_hash_mod_steps.h"
#include "names/modstring_hard_steps.h"
#include "names/modstring_soft_steps.h"
#include "names/username_steps.h"
#include "tags/tags.h"

namespace quorvex::catalog {

namespace {

// The labels of a tag table, each once, in table order (told apart by text, see rules/steps.h).
template <const auto& Rows>
constexpr auto tagLabels() {
  constexpr std::size_t kCount = [] {
    std::size_t n = 0;
    for (std::size_t i = 0; i < std::size(Rows); ++i) {
      bool seen = false;
      for (std::size_t j = 0; j < i; ++j) seen = seen || rules::detail::sameText(Rows[j].label, Rows[i].label);
      n += seen ? 0 : 1;
    }
    return n;
  }();
  std::array<const char16_t*, kCount> out{};
  std::size_t n = 0;
  for (std::size_t i = 0; i < std::size(Rows); ++i) {
    bool seen = false;
    for (std::size_t j = 0; j < i; ++j) seen = seen || rules::detail::sameText(Rows[j].label, Rows[i].label);
    if (!seen) out[n++] = Rows[i].label;
  }
  return out;
}

constexpr auto kHelloTagLabels = tagLabels<tags::kHelloTags>();
constexpr auto kInfoTagLabels = tagLabels<tags::kInfoTags>();
constexpr auto kUsernameSoftLabels = rules::labelsOf<names::username_steps::kSoftSteps>();
constexpr auto kUsernameHardLabels = rules::labelsOf<names::username_steps::kHardSteps>();
constexpr auto kModstringSoftLabels = rules::labelsOf<names::modstring_soft_steps::kSteps>();
constexpr auto kModstringHardLabels = rules::labelsOf<names::modstring_hard_steps::kSteps>();
constexpr auto kNameHashModLabels = rules::labelsOf<crossfield::name_hash_mod_steps::kSteps>();
constexpr auto kMessageSpamLabels = rules::labelsOf<chat::message_spam_steps::kSteps>();

constexpr auto kUsernameSoftLists = rules::listsOf<names::username_steps::kSoftSteps>();
constexpr auto kUsernameHardLists = rules::listsOf<names::username_steps::kHardSteps>();
constexpr auto kModstringSoftLists = rules::listsOf<names::modstring_soft_steps::kSteps>();
constexpr auto kModstringHardLists = rules::listsOf<names::modstring_hard_steps::kSteps>();
constexpr auto kNameHashModLists = rules::listsOf<crossfield::name_hash_mod_steps::kSteps>();
constexpr auto kMessageSpamLists = rules::listsOf<chat::message_spam_steps::kSteps>();

// In the order of Export.
constexpr rules::Classifier kClassifiers[kExportCount] = {
    {tags::kHelloExportName, kHelloTagLabels, {}},
    {tags::kInfoExportName, kInfoTagLabels, {}},
    {names::username_steps::kSoftExportName, kUsernameSoftLabels, kUsernameSoftLists},
    {names::username_steps::kHardExportName, kUsernameHardLabels, kUsernameHardLists},
    {names::modstring_soft_steps::kExportName, kModstringSoftLabels, kModstringSoftLists},
    {names::modstring_hard_steps::kExportName, kModstringHardLabels, kModstringHardLists},
    {crossfield::name_hash_mod_steps::kExportName, kNameHashModLabels, kNameHashModLists},
    {chat::message_spam_steps::kExportName, kMessageSpamLabels, kMessageSpamLists},
};

constexpr std::size_t kListCount = [] {
  std::size_t n = 0;
  for (const rules::Classifier& c : kClassifiers) n += c.lists.size();
  return n;
}();

constexpr std::array<NamedList, kListCount> kLists = [] {
  std::array<NamedList, kListCount> out{};
  std::size_t n = 0;
  for (const rules::Classifier& c : kClassifiers) {
    for (const rules::List* list : c.lists) out[n++] = {c.exportName, list->name, list->label, list->rules};
  }
  return out;
}();

}  // namespace

const rules::Classifier& classifier(Export e) noexcept { return kClassifiers[static_cast<std::size_t>(e)]; }

bool nullOrOneOf(const char16_t* answer, rules::LabelSet labels) noexcept {
  return answer == nullptr || std::find(labels.begin(), labels.end(), answer) != labels.end();
}

std::span<const NamedList> lists() noexcept { return kLists; }

}  // namespace quorvex::catalog
