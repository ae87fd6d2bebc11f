#include "names/username.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "boundary/labels.h"
#include "names/username_lists.h"
#include "text/fast_match.h"
#include "text/rules.h"

namespace quorvex::names {

namespace {

// Names of the structural tests as a Reason reports them (the lists are named beside their tables).
constexpr std::string_view kControlTest = "control-character test";
constexpr std::string_view kFirstCharacterTest = "first-character test";
constexpr std::string_view kDoubledTagTest = "doubled-tag test";

// Names shorter than this are not judged by their shape.
constexpr std::size_t kShortestShapedName = 4;

rules::Subject subjectOf(text::View name) noexcept {
  rules::Subject subject;
  subject[rules::Field::UserName] = name;
  return subject;
}

// One community hides control characters in the second and fourth code units of its nicknames.
// Only units up to U+001F count; DEL and the C1 controls do not.
bool hasControlUnitsAtOneAndThree(text::View name) noexcept {
  constexpr char16_t kLastControl = 0x1F;
  return name.size() >= kShortestShapedName && name[1] <= kLastControl && name[3] <= kLastControl;
}

constexpr text::View kComMarker = kComMarkerSearch[0].first.tests[0].pattern;
constexpr text::View kEPlusTag = kEPlusTagSearch[0].first.tests[0].pattern;

// A lowercase v at the very start together with ":com " (trailing space, case as written).
bool isLowercaseVWithComMarker(text::View name) noexcept {
  return !name.empty() && name[0] == u'v' && text::contains(name, kComMarker) != text::npos;
}

// No proper prefix of the tag is also its suffix, so two occurrences never overlap: counting
// the places where it occurs counts what the two searches below find.
constexpr bool occurrencesCannotOverlap(text::View tag) {
  for (std::size_t k = 1; k < tag.size(); ++k) {
    if (tag.substr(0, k) == tag.substr(tag.size() - k)) return false;
  }
  return true;
}
static_assert(occurrencesCannotOverlap(kEPlusTag));

// "[ePlus]" at least twice. Two occurrences cannot overlap, so the second search starts right
// behind the first one's closing bracket.
bool holdsDoubledEPlusTag(text::View name) noexcept {
  constexpr text::View kTag = kEPlusTag;
  if (name.size() < 2 * kTag.size()) return false;
  const std::size_t first = text::contains(name, kTag);
  if (first == text::npos) return false;
  return text::contains(name.substr(first + kTag.size()), kTag) != text::npos;
}

// The one-pass forms. Each list and structural search has a slot; the order of the slots below
// is the order of the steps.
enum SoftSlot : std::uint8_t { kSoftListHit, kComMarkerHit };
constexpr fast::Source kSoftSources[] = {{kUsernameSoftList, kSoftListHit}, {kComMarkerSearch, kComMarkerHit}};
constexpr auto kSoftScan = fast::fieldMatcher<kSoftSources, rules::Field::UserName>();

enum HardSlot : std::uint8_t { kMainListHit, kEPlusTagHit, kClosingListHit };
constexpr fast::Source kHardSources[] = {{kUsernameHardMainList, kMainListHit},
                                         {kEPlusTagSearch, kEPlusTagHit},
                                         {kUsernameHardClosingList, kClosingListHit}};
constexpr auto kHardScan = fast::fieldMatcher<kHardSources, rules::Field::UserName>();

template <typename Name>
const char16_t* softInOnePass(Name userName) noexcept {
  fast::Found found;
  const fast::Scanned scanned = kSoftScan.scan(userName, found, fast::bit(kSoftListHit));
  if (found.has(kSoftListHit)) return labels::BadUsername;
  const text::View name = scanned.text;
  if (name.size() < kShortestShapedName) return nullptr;
  if (hasControlUnitsAtOneAndThree(name)) return labels::CommunityUsername;
  if (name[0] == u'v' && found.has(kComMarkerHit)) return labels::NUvark;
  return nullptr;
}

// The main list stops the scan at its first hit; the tag counts its occurrences.
template <typename Name>
const char16_t* hardInOnePass(Name userName) noexcept {
  fast::Found found;
  kHardScan.scan(userName, found, fast::bit(kMainListHit));
  if (found.has(kMainListHit)) return labels::BadUsername;
  if (found.hasTwice(kEPlusTagHit)) return labels::NewKetamine;
  if (found.has(kClosingListHit)) return labels::BadUsername;
  return nullptr;
}

}  // namespace

Verdict judgeUsernameSoft(text::View userName) noexcept {
  const text::View name = text::untilNul(userName);
  const rules::Subject subject = subjectOf(name);
  if (Verdict v = fromHit(labels::BadUsername, kUsernameSoftListName, rules::firstHit(kUsernameSoftList, subject)))
    return v;
  if (name.size() < kShortestShapedName) return {};
  if (hasControlUnitsAtOneAndThree(name)) return fromTest(labels::CommunityUsername, kControlTest, kControlTest);
  if (isLowercaseVWithComMarker(name)) return fromTest(labels::NUvark, kFirstCharacterTest, kFirstCharacterTest);
  return {};
}

// The main list runs before the doubled-tag test and the closing list after it; that order alone
// decides between "Bad USERNAME" and "new Ketamine".
Verdict judgeUsernameHard(text::View userName) noexcept {
  const text::View name = text::untilNul(userName);
  const rules::Subject subject = subjectOf(name);
  if (Verdict v =
          fromHit(labels::BadUsername, kUsernameHardMainListName, rules::firstHit(kUsernameHardMainList, subject)))
    return v;
  if (holdsDoubledEPlusTag(name)) return fromTest(labels::NewKetamine, kDoubledTagTest, kDoubledTagTest);
  return fromHit(labels::BadUsername, kUsernameHardClosingListName, rules::firstHit(kUsernameHardClosingList, subject));
}

const char16_t* classifyUsernameSoft(text::View userName) noexcept { return softInOnePass(userName); }
const char16_t* classifyUsernameSoft(const char16_t* userName) noexcept {
  return userName == nullptr ? nullptr : softInOnePass(userName);
}
const char16_t* classifyUsernameHard(text::View userName) noexcept { return hardInOnePass(userName); }
const char16_t* classifyUsernameHard(const char16_t* userName) noexcept {
  return userName == nullptr ? nullptr : hardInOnePass(userName);
}

}  // namespace quorvex::names
