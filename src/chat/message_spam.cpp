#include "chat/message_spam.h"

#include <string_view>

#include "boundary/labels.h"
#include "chat/message_spam_list.h"
#include "text/fast_match.h"
#include "text/rules.h"

namespace quorvex::chat {

namespace {

// Names of the list and the test as a Reason reports them.
constexpr std::string_view kBlankTest = "blank-message test";

// A message without visible content: empty, or nothing but white space. Trimming a copy would
// leave it empty exactly then, so the message itself is scanned and nothing is copied.
bool isBlank(text::View message) noexcept { return text::allSpace(message); }

// The one-pass form: the list stops the scan at its first hit, and the blank test rides on the
// same pass.
constexpr fast::Source kSources[] = {{kMessageSpamList, 0}};
constexpr auto kScan = fast::fieldMatcher<kSources, rules::Field::Message>();

struct SpaceOnly {
  bool all = true;
  void operator()(char16_t u) noexcept { all = all && (fast::classesOf(u) & text::kSpace) != 0; }
};

template <typename Text>
const char16_t* inOnePass(Text message) noexcept {
  fast::Found found;
  SpaceOnly blank;
  kScan.scan(message, found, fast::bit(0), blank);
  return found.has(0) || blank.all ? labels::SpamMessage : nullptr;
}

}  // namespace

// The message is present here: the boundary answers null for a missing one.
Verdict judgeMessageSpam(text::View message) noexcept {
  const text::View m = text::untilNul(message);
  rules::Subject subject;
  subject[rules::Field::Message] = m;
  if (Verdict v = fromHit(labels::SpamMessage, kMessageSpamListName, rules::firstHit(kMessageSpamList, subject)))
    return v;
  if (isBlank(m)) return fromTest(labels::SpamMessage, kBlankTest, "only white space");
  return {};
}

const char16_t* classifyMessageSpam(text::View message) noexcept { return inOnePass(message); }
const char16_t* classifyMessageSpam(const char16_t* message) noexcept {
  return message == nullptr ? nullptr : inOnePass(message);
}

}  // namespace quorvex::chat
