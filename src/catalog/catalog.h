// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// The classifiers of the library as tools and tests see them: each classifying export with the
// labels it may answer, and every rule list by classifier and name. Everything here is taken from
// the classifiers' own descriptions (their step tables and lists); nothing is written twice. The
// classifiers themselves do not use it.
#ifndef QUORVEX_CATALOG_CATALOG_H
#define QUORVEX_CATALOG_CATALOG_H

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "rules/rules.h"
#include "rules/steps.h"

namespace quorvex::catalog {

// The classifying exports, in the order tools list them.
enum class Export : std::uint8_t {
  HelloTag,
  InfoTag,
  UsernameSoft,
  UsernameHard,
  ModstringSoft,
  ModstringHard,
  NameHashMod,
  MessageSpam,
};
inline constexpr std::size_t kExportCount = 8;

// The export's name (e.g. "QVZCheckUsername_Hard") and the labels it may answer.
const rules::Classifier& classifier(Export e) noexcept;
inline std::string_view exportName(Export e) noexcept { return classifier(e).exportName; }
inline rules::LabelSet labelsOf(Export e) noexcept { return classifier(e).labels; }

// Null, or one of the labels compared by address (an equal text elsewhere is wrong).
bool nullOrOneOf(const char16_t* answer, rules::LabelSet labels) noexcept;

struct NamedList {
  std::string_view classifier;  // the export, e.g. "QVZCheckUsername_Hard"
  std::string_view list;        // the list's name as its classifier reports it in a Reason
  const char16_t* label;        // the label every rule of the list gives
  std::span<const rules::Rule> rules;
};

// Every rule list, by export in export order and within one in the order of its steps.
std::span<const NamedList> lists() noexcept;

}  // namespace quorvex::catalog

#endif  // QUORVEX_CATALOG_CATALOG_H
