#include "chat/message_spam.h"

namespace quorvex::chat {

Verdict judgeMessageSpam(text::View) noexcept { return {}; }

}  // namespace quorvex::chat
