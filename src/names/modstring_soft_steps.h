// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// The mild mod-string classifier as data: one list over the mod string and the client version.
// Included by the one-pass form (modstring_soft.cpp) and the reference
// (modstring_soft_reference.cpp) only.
#ifndef QUORVEX_NAMES_MODSTRING_SOFT_STEPS_H
#define QUORVEX_NAMES_MODSTRING_SOFT_STEPS_H

#include <string_view>

#include "names/modstring_soft_list.h"
#include "quorvex_catalog.h"
#include "rules/steps.h"

namespace quorvex::names::modstring_soft_steps {

inline constexpr std::string_view kExportName = qvz_export_name(QVZ_EXPORT_ModstringSoft);

inline constexpr rules::Step kSteps[] = {rules::listStep(kModstringSoftListInfo, 0)};

}  // namespace quorvex::names::modstring_soft_steps

#endif  // QUORVEX_NAMES_MODSTRING_SOFT_STEPS_H
