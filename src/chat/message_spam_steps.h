// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// The chat classifier as data: known spam texts, then messages without visible content.
// Included by the one-pass form (message_spam.cpp) and the reference
// (message_spam_reference.cpp) only.
#ifndef QUORVEX_CHAT_MESSAGE_SPAM_STEPS_H
#define QUORVEX_CHAT_MESSAGE_SPAM_STEPS_H

#include <string_view>

#include "chat/message_spam_list.h"
#include "quorvex_catalog.h"
#include "rules/labels.h"
#include "rules/steps.h"

namespace quorvex::chat::message_spam_steps {

inline constexpr std::string_view kExportName = qvz_export_name(QVZ_EXPORT_MessageSpam);

// A message without visible content: empty, or nothing but white space. Trimming a copy would
// leave it empty exactly then, so the message itself is scanned and nothing is copied.
inline constexpr rules::Step kSteps[] = {
    rules::listStep(kMessageSpamListInfo, 0),
    rules::testStep(labels::SpamMessage, "blank-message test", "only white space", 0),
};

}  // namespace quorvex::chat::message_spam_steps

#endif  // QUORVEX_CHAT_MESSAGE_SPAM_STEPS_H
