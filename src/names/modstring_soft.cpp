#include "names/modstring_soft.h"

#include <string_view>

#include "boundary/labels.h"
#include "names/modstring_soft_list.h"
#include "text/fast_match.h"
#include "text/rules.h"

namespace quorvex::names {

namespace {
// The list's name as a Reason reports it.

// The one-pass form: every row gives the one label, so any hit ends it. The client version goes
// first, since the one combined row opens on it.
constexpr fast::Source kSources[] = {{kModstringSoftList, 0}};
constexpr auto kScanClientVersion = fast::fieldMatcher<kSources, rules::Field::ClientVersion>();
constexpr auto kScanModstring = fast::fieldMatcher<kSources, rules::Field::ModString>();
constexpr auto kCombinedRules = fast::gates<kSources>();

template <typename Text>
const char16_t* inOnePass(Text modString, Text clientVersion) noexcept {
  fast::Found found;
  const fast::Scanned v = kScanClientVersion.scan(clientVersion, found, fast::bit(0));
  if (found.has(0)) return labels::BadModstring;
  const fast::Scanned m = kScanModstring.scan(modString, found, fast::bit(0));
  if (found.has(0)) return labels::BadModstring;
  rules::Subject subject;
  subject[rules::Field::ModString] = m.text;
  subject[rules::Field::ClientVersion] = v.text;
  kCombinedRules.settle(found, subject);
  return found.has(0) ? labels::BadModstring : nullptr;
}

}  // namespace

// Both texts are present here: the boundary answers null for a missing one before any row runs.
Verdict judgeModstringSoft(text::View modString, text::View clientVersion) noexcept {
  rules::Subject subject;
  subject[rules::Field::ModString] = text::untilNul(modString);
  subject[rules::Field::ClientVersion] = text::untilNul(clientVersion);
  return fromHit(labels::BadModstring, kModstringSoftListName, rules::firstHit(kModstringSoftList, subject));
}

const char16_t* classifyModstringSoft(text::View modString, text::View clientVersion) noexcept {
  return inOnePass(modString, clientVersion);
}
const char16_t* classifyModstringSoft(const char16_t* modString, const char16_t* clientVersion) noexcept {
  if (modString == nullptr || clientVersion == nullptr) return nullptr;
  return inOnePass(modString, clientVersion);
}

}  // namespace quorvex::names
