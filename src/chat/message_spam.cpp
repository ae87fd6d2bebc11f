#include "chat/message_spam.h"

#include <string_view>

#include "boundary/labels.h"
#include "chat/message_spam_list.h"
#include "text/rules.h"

namespace quorvex::chat {

namespace {

// Names of the list and the test as a Reason reports them.
constexpr std::string_view kSpamList = "spam list";
constexpr std::string_view kBlankTest = "blank-message test";

// A message without visible content: empty, or nothing but white space. Trimming a copy would
// leave it empty exactly then, so the message itself is scanned and nothing is copied.
bool isBlank(text::View message) noexcept { return text::allSpace(message); }

}  // namespace

// The message is present here: the boundary answers null for a missing one.
Verdict judgeMessageSpam(text::View message) noexcept {
  const text::View m = text::untilNul(message);
  rules::Subject subject;
  subject[rules::Field::Message] = m;
  if (Verdict v = fromHit(labels::SpamMessage, kSpamList, rules::firstHit(kMessageSpamList, subject))) return v;
  if (isBlank(m)) return fromTest(labels::SpamMessage, kBlankTest, "only white space");
  return {};
}

}  // namespace quorvex::chat
