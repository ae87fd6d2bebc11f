// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// The one-pass form of the strict mod-string classifier: one scan over each text finds every
// list's hits, the structural searches and the mod string's shape; then the steps are decided on
// what the scans found.
#include "names/modstring_hard.h"

#include <array>
#include <cstdint>

#include "fast/fast_match.h"
#include "names/modstring_hard_steps.h"

namespace quorvex::names {

namespace {

using namespace modstring_hard_steps;

constexpr fast::Source kSources[] = {
    {kModstringHardClientVersionTest, kFlashgetHit},
    {kModstringHardStage1, kStagesHit},
    {kModstringHardStage3, kStagesHit},
    {kEdonkeyClientSearch, kEdonkeyHit},
    {kNuvarkSearch, kNuvarkHit},
    {kModstringHardFakeTest, kFakeHit},
    {kModstringHardClosingChecks, kClosingHit},
};
static_assert(fast::coversSteps(kSteps, kSources));
constexpr auto kScanClientVersion = fast::fieldMatcher<kSources, rules::Field::ClientVersion>();
constexpr auto kScanModstring = fast::fieldMatcher<kSources, rules::Field::ModString>();
constexpr auto kCombinedRules = fast::gates<kSources>();

// What the mod string's own pass finds besides the lists: its shape.
struct ModstringWalk {
  // Below 0x100 the scheme's step of a unit comes from one table read, without a branch on it.
  static constexpr std::array<SchemeMachine::Step, 256> kLatin1Step = [] {
    std::array<SchemeMachine::Step, 256> steps{};
    for (unsigned u = 0; u < 256; ++u) {
      steps[u] = SchemeMachine::stepOf(SchemeMachine::kindOf(static_cast<char16_t>(u), text::kLatin1Classes[u]));
    }
    return steps;
  }();

  SchemeMachine scheme;
  void operator()(char16_t u) noexcept {
    if (u < 0x100) [[likely]] {
      scheme.take(kLatin1Step[u]);
    } else {
      scheme.step(u, text::classesOf(u));
    }
  }
};

// The closing bracket has no case pair, so the case-blind search for it is the plain one.
static_assert(text::foldUnit(kClosingBracket[0]) == kClosingBracket[0] &&
              fast::kFoldedTogether[kClosingBracket[0]] == 1);
inline bool holdsClosingBracket(View m) noexcept { return m.find(kClosingBracket[0]) != View::npos; }

// The client version goes first, since its Flashget test outranks everything; a stage hit in it
// needs no look at the mod string.
template <typename Text>
const char16_t* inOnePass(Text modString, Text clientVersion) noexcept {
  fast::Found f;
  const fast::Scanned cv = kScanClientVersion.scan(clientVersion, f, fast::bit(kFlashgetHit));
  if (const char16_t* label = fast::decideLeadingLists<kSteps>(f)) return label;
  ModstringWalk walk;
  const fast::Scanned ms = kScanModstring.scan(modString, f, fast::bit(kStagesHit), walk);
  if (const char16_t* label = fast::decideLeadingLists<kSteps>(f)) return label;
  if (kCombinedRules.opened(f)) [[unlikely]] {
    rules::Subject subject;
    subject[rules::Field::ModString] = ms.text;
    subject[rules::Field::ClientVersion] = cv.text;
    kCombinedRules.settle(f, subject);
  }
  const View m = ms.text;
  const View v = cv.text;
  // The short rule and the scan both ask it, and nearly every clean mod string gets that far.
  const bool exempt = exemptFromScheme(m);
  return fast::decide<kSteps>(f, [&](auto step) {
    constexpr Test test = static_cast<Test>(kSteps[step].id);
    if constexpr (test == kOnlyWhiteSpace) {
      // Nearly every mod string settles this at its first unit.
      return !m.empty() && text::isSpace(m.front()) && text::allSpace(m);
    } else if constexpr (test == kEdonkeyClient) {
      return !m.empty() && f.has(kEdonkeyHit);
    } else if constexpr (test == kBracketFirst) {
      return opensWithBracket(m);
    } else if constexpr (test == kNuvarkBracket) {
      // The bracket is a unit the scheme refuses, so a mod string that it accepts holds none.
      return f.has(kNuvarkHit) && walk.scheme.fault() != SchemeFault::None && holdsClosingBracket(m);
    } else if constexpr (test == kShortForClient) {
      // The short rule's search runs only for the few mod strings short enough: nearly every
      // client version holds "zKavo v", so scanning for it would verify it on every call.
      return !exempt && tooShortForClient(m, v);
    } else if constexpr (test == kSchemeFault) {
      return !exempt && walk.scheme.fault() != SchemeFault::None;
    } else {
      static_assert(test == kSpaceFirst);
      return opensWithSpace(m);
    }
  });
}

}  // namespace

const char16_t* classifyModstringHard(View modString, View clientVersion) noexcept {
  return inOnePass(modString, clientVersion);
}
const char16_t* classifyModstringHard(const char16_t* modString, const char16_t* clientVersion) noexcept {
  if (modString == nullptr || clientVersion == nullptr) return nullptr;
  return inOnePass(modString, clientVersion);
}

}  // namespace quorvex::names
