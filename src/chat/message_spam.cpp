// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// The one-pass form of the chat classifier: the list stops the scan at its first hit, and the
// blank test reads the text the scan measured. A message with something visible in it nearly
// always shows it at its first unit, so that test costs one unit, where riding on the scan cost
// a test at every unit.
#include "chat/message_spam.h"

#include "chat/message_spam_steps.h"
#include "fast/fast_match.h"
#include "text/text.h"

namespace quorvex::chat {

namespace {

using message_spam_steps::kSteps;

constexpr fast::Source kSources[] = {{kMessageSpamList, 0}};
static_assert(fast::coversSteps(kSteps, kSources));
constexpr auto kScan = fast::fieldMatcher<kSources, rules::Field::Message>();

template <typename Text>
const char16_t* inOnePass(Text message) noexcept {
  fast::Found found;
  const fast::Scanned scanned = kScan.scan(message, found, fast::bit(0));
  return fast::decide<kSteps>(found, [&](auto) { return text::allSpace(scanned.text); });
}

}  // namespace

const char16_t* classifyMessageSpam(text::View message) noexcept { return inOnePass(message); }
const char16_t* classifyMessageSpam(const char16_t* message) noexcept {
  return message == nullptr ? nullptr : inOnePass(message);
}

}  // namespace quorvex::chat
