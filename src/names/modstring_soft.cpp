// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// The one-pass form of the mild mod-string classifier.
#include "names/modstring_soft.h"

#include "fast/fast_match.h"
#include "names/modstring_soft_steps.h"

namespace quorvex::names {

namespace {

using modstring_soft_steps::kSteps;

// Every row gives the one label, so any hit ends it. The client version goes first, since the
// one combined row opens on it.
constexpr fast::Source kSources[] = {{kModstringSoftList, 0}};
static_assert(fast::coversSteps(kSteps, kSources));
constexpr auto kScanClientVersion = fast::fieldMatcher<kSources, rules::Field::ClientVersion>();
constexpr auto kScanModstring = fast::fieldMatcher<kSources, rules::Field::ModString>();
constexpr auto kCombinedRules = fast::gates<kSources>();

template <typename Text>
const char16_t* inOnePass(Text modString, Text clientVersion) noexcept {
  fast::Found found;
  const fast::Scanned v = kScanClientVersion.scan(clientVersion, found, fast::bit(0));
  if (const char16_t* label = fast::decideLeadingLists<kSteps>(found)) return label;
  const fast::Scanned m = kScanModstring.scan(modString, found, fast::bit(0));
  if (const char16_t* label = fast::decideLeadingLists<kSteps>(found)) return label;
  if (kCombinedRules.opened(found)) [[unlikely]] {
    rules::Subject subject;
    subject[rules::Field::ModString] = m.text;
    subject[rules::Field::ClientVersion] = v.text;
    kCombinedRules.settle(found, subject);
  }
  return fast::decide<kSteps>(found, [](auto) { return false; });
}

}  // namespace

const char16_t* classifyModstringSoft(text::View modString, text::View clientVersion) noexcept {
  return inOnePass(modString, clientVersion);
}
const char16_t* classifyModstringSoft(const char16_t* modString, const char16_t* clientVersion) noexcept {
  if (modString == nullptr || clientVersion == nullptr) return nullptr;
  return inOnePass(modString, clientVersion);
}

}  // namespace quorvex::names
