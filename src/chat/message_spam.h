// Chat spam: known spam texts and messages without visible content.
#ifndef QUORVEX_CHAT_MESSAGE_SPAM_H
#define QUORVEX_CHAT_MESSAGE_SPAM_H

#include "text/text.h"
#include "text/verdict.h"

namespace quorvex::chat {

// "Spam-Message" or no verdict.
Verdict judgeMessageSpam(text::View message) noexcept;

}  // namespace quorvex::chat

#endif  // QUORVEX_CHAT_MESSAGE_SPAM_H
