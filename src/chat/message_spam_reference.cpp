// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// The reference form of the chat classifier.
#include "chat/message_spam.h"
#include "chat/message_spam_steps.h"
#include "rules/steps.h"

namespace quorvex::chat {

// The message is present here: the boundary answers null for a missing one.
Verdict explainMessageSpam(text::View message) noexcept {
  const text::View m = text::untilNul(message);
  rules::Subject subject;
  subject[rules::Field::Message] = m;
  return rules::explainSteps<message_spam_steps::kSteps>(subject, [&](auto, Reason&) { return text::allSpace(m); });
}

}  // namespace quorvex::chat
