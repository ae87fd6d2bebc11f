// The one-pass form of the chat classifier: the list stops the scan at its first hit, and the
// blank test rides on the same pass.
#include "chat/message_spam.h"

#include "chat/message_spam_steps.h"
#include "fast/fast_match.h"

namespace quorvex::chat {

namespace {

using message_spam_steps::kSteps;

constexpr fast::Source kSources[] = {{kMessageSpamList, 0}};
static_assert(fast::coversSteps(kSteps, kSources));
constexpr auto kScan = fast::fieldMatcher<kSources, rules::Field::Message>();

struct SpaceOnly {
  bool all = true;
  void operator()(char16_t u) noexcept { all = all && text::isSpace(u); }
};

template <typename Text>
const char16_t* inOnePass(Text message) noexcept {
  fast::Found found;
  SpaceOnly blank;
  kScan.scan(message, found, fast::bit(0), blank);
  return fast::decide<kSteps>(found, [&](auto) { return blank.all; });
}

}  // namespace

const char16_t* classifyMessageSpam(text::View message) noexcept { return inOnePass(message); }
const char16_t* classifyMessageSpam(const char16_t* message) noexcept {
  return message == nullptr ? nullptr : inOnePass(message);
}

}  // namespace quorvex::chat
