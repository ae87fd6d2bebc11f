// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// The reference form of the mild mod-string classifier.
#include "names/modstring_soft.h"
#include "names/modstring_soft_steps.h"
#include "rules/steps.h"

namespace quorvex::names {

// Both texts are present here: the boundary answers null for a missing one before any row runs.
Verdict explainModstringSoft(text::View modString, text::View clientVersion) noexcept {
  rules::Subject subject;
  subject[rules::Field::ModString] = text::untilNul(modString);
  subject[rules::Field::ClientVersion] = text::untilNul(clientVersion);
  return rules::explainSteps<modstring_soft_steps::kSteps>(subject, [](auto, Reason&) { return false; });
}

}  // namespace quorvex::names
