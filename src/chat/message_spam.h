// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// Chat spam: known spam texts and messages without visible content.
#ifndef QUORVEX_CHAT_MESSAGE_SPAM_H
#define QUORVEX_CHAT_MESSAGE_SPAM_H

#include "rules/verdict.h"
#include "text/text.h"

namespace quorvex::chat {

// The reference form (message_spam_reference.cpp), which also explains which row or test decided.
// "Spam-Message" or no verdict.
Verdict explainMessageSpam(text::View message) noexcept;

// The same answer as a label only, from one pass over the message. A message ends at its first
// NUL; the raw form reads up to it, and a null message has no verdict.
const char16_t* classifyMessageSpam(text::View message) noexcept;
const char16_t* classifyMessageSpam(const char16_t* message) noexcept;

}  // namespace quorvex::chat

#endif  // QUORVEX_CHAT_MESSAGE_SPAM_H
