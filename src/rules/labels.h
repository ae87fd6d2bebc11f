// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// Every verdict label of the library, each text stored once. Classifiers return these
// addresses only, so equal labels are equal pointers across every export and path. The texts and
// their order are the public catalog's (quorvex_catalog.h), so the two cannot differ.
#ifndef QUORVEX_RULES_LABELS_H
#define QUORVEX_RULES_LABELS_H

#include <array>

#include "quorvex_catalog.h"

namespace quorvex::labels {

#define QUORVEX_LABEL_DEFINE(name, text) inline constexpr char16_t name[] = text;
QVZ_LABELS(QUORVEX_LABEL_DEFINE)
#undef QUORVEX_LABEL_DEFINE

// All labels in the catalog's order, for tests and tools that enumerate them.
#define QUORVEX_LABEL_ADDRESS(name, text) name,
inline constexpr std::array<const char16_t*, QVZ_LABEL_COUNT> kAll = {QVZ_LABELS(QUORVEX_LABEL_ADDRESS)};
#undef QUORVEX_LABEL_ADDRESS

}  // namespace quorvex::labels

#endif  // QUORVEX_RULES_LABELS_H
