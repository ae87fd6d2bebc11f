#include "names/username.h"

#include <cstddef>
#include <string_view>

#include "boundary/labels.h"
#include "names/username_lists.h"
#include "text/rules.h"

namespace quorvex::names {

namespace {

constexpr std::string_view kSoftList = "mild list";
constexpr std::string_view kControlTest = "control-character test";
constexpr std::string_view kFirstCharacterTest = "first-character test";
constexpr std::string_view kMainList = "main list";
constexpr std::string_view kDoubledTagTest = "doubled-tag test";
constexpr std::string_view kClosingList = "closing list";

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

// A lowercase v at the very start together with ":com " (trailing space, case as written).
bool isLowercaseVWithComMarker(text::View name) noexcept {
  return !name.empty() && name[0] == u'v' && text::contains(name, u":com ") != text::npos;
}

// "[ePlus]" at least twice. Two occurrences cannot overlap, so the second search starts right
// behind the first one's closing bracket.
bool holdsDoubledEPlusTag(text::View name) noexcept {
  constexpr text::View kTag = u"[ePlus]";
  if (name.size() < 2 * kTag.size()) return false;
  const std::size_t first = text::contains(name, kTag);
  if (first == text::npos) return false;
  return text::contains(name.substr(first + kTag.size()), kTag) != text::npos;
}

}  // namespace

Verdict judgeUsernameSoft(text::View userName) noexcept {
  const text::View name = text::untilNul(userName);
  const rules::Subject subject = subjectOf(name);
  if (Verdict v = fromHit(labels::BadUsername, kSoftList, rules::firstHit(kUsernameSoftList, subject))) return v;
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
  if (Verdict v = fromHit(labels::BadUsername, kMainList, rules::firstHit(kUsernameHardMainList, subject))) return v;
  if (holdsDoubledEPlusTag(name)) return fromTest(labels::NewKetamine, kDoubledTagTest, kDoubledTagTest);
  return fromHit(labels::BadUsername, kClosingList, rules::firstHit(kUsernameHardClosingList, subject));
}

}  // namespace quorvex::names
