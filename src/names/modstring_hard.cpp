#include "names/modstring_hard.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "boundary/labels.h"
#include "names/modstring_hard_lists.h"
#include "text/fast_match.h"
#include "text/rules.h"

namespace quorvex::names {

namespace {

using text::View;

// Names of the steps as a Reason reports them (the lists are named beside their tables).
constexpr std::string_view kBlankList = "blank test";
constexpr std::string_view kStructuralList = "structural tests";
constexpr std::string_view kShortList = "short rule";
constexpr std::string_view kSchemeList = "scheme scan";

bool found(std::size_t position) noexcept { return position != text::npos; }

// Blank test: a non-empty mod string made only of white space (what trimming would empty).
bool isBlank(View m) noexcept { return !m.empty() && text::allSpace(m); }

constexpr View kEdonkey = kEdonkeyClientSearch[0].first.tests[0].pattern;
constexpr View kNuvark = kNuvarkSearch[0].first.tests[0].pattern;
constexpr View kShortRuleClient = kShortRuleClientSearch[0].first.tests[0].pattern;
constexpr View kClosingBracket = u"]";

// Structural tests. The first two need a mod string to judge.
bool fromEdonkeyClient(View m, View v) noexcept { return !m.empty() && found(text::containsNoCase(v, kEdonkey)); }
bool opensWithBracket(View m) noexcept { return !m.empty() && m.front() == u'['; }
// The bracket may stand anywhere, before or after the name.
bool nuvarkWithBracket(View m) noexcept {
  return found(text::containsNoCase(m, kNuvark)) && found(text::containsNoCase(m, kClosingBracket));
}

// Mod strings whose shape is not judged: the empty one, and those that begin with one of the
// words below. "CHN " exempts only a mod string longer than 8 code units.
bool exemptFromScheme(View m) noexcept {
  if (m.empty()) return true;
  // The three words differ in their first unit, which settles most mod strings at once.
  switch (m.front()) {
    case u'C':
      return m.size() > 8 && m.starts_with(u"CHN ");
    case u'A':
      return m.starts_with(u"Apollo");
    case u's':
      return m.starts_with(u"sivka");
    default:
      return false;
  }
}

// Short rule: a client version with "zKavo v" in it and a mod string of at most four code units.
constexpr std::size_t kLongestShortModstring = 4;
bool tooShortForClient(View m, View v) noexcept {
  return m.size() <= kLongestShortModstring && found(text::contains(v, kShortRuleClient));
}

bool opensWithSpace(View m) noexcept { return !m.empty() && m.front() == u' '; }

Verdict badModstring(std::string_view list, std::span<const rules::Rule> table,
                     const rules::Subject& subject) noexcept {
  return fromHit(labels::BadModstring, list, rules::firstHit(table, subject));
}

// The closing checks count as one list of ten, the space test seventh: an explanation gives each
// check its place in that list, while a pattern hit keeps pointing at its row of the table.
constexpr std::size_t kSpaceCheckPosition = kClosingChecksBeforeSpaceTest + 1;

Verdict closingChecks(View m, const rules::Subject& subject) noexcept {
  const std::span<const rules::Rule> table(kModstringHardClosingChecks);
  if (Verdict v = badModstring(kModstringHardClosingChecksName, table.first(kClosingChecksBeforeSpaceTest), subject))
    return v;
  if (opensWithSpace(m)) {
    Verdict v = fromTest(labels::BadModstring, kModstringHardClosingChecksName, "first unit a space");
    v.reason.position = kSpaceCheckPosition;
    return v;
  }
  auto hit = rules::firstHit(table.subspan(kClosingChecksBeforeSpaceTest), subject);
  if (!hit) return {};
  hit->index += kClosingChecksBeforeSpaceTest;  // the row of the whole table
  Verdict v = fromHit(labels::BadModstring, kModstringHardClosingChecksName, hit);
  ++v.reason.position;  // the space test stands before these rows
  return v;
}

// The one-pass form. Every list and structural search has a slot; the classifier reads them in
// the order of its steps. The four pattern stages share one slot, since all of them answer
// "Bad MODSTRING" and nothing else stands between them.
enum Slot : std::uint8_t { kFlashgetHit, kStagesHit, kEdonkeyHit, kNuvarkHit, kFakeHit, kClosingHit };
constexpr fast::Source kSources[] = {
    {kModstringHardClientVersionTest, kFlashgetHit},
    {kModstringHardStage1, kStagesHit},
    {kModstringHardStage3, kStagesHit},
    {kEdonkeyClientSearch, kEdonkeyHit},
    {kNuvarkSearch, kNuvarkHit},
    {kModstringHardFakeTest, kFakeHit},
    {kModstringHardClosingChecks, kClosingHit},
};
constexpr auto kScanClientVersion = fast::fieldMatcher<kSources, rules::Field::ClientVersion>();
constexpr auto kScanModstring = fast::fieldMatcher<kSources, rules::Field::ModString>();
constexpr auto kCombinedRules = fast::gates<kSources>();

// What the mod string's own pass finds besides the lists: its shape, and whether it is all
// white space.
// Below 0x100 from one table read, without a branch on the unit.
struct ModstringWalk {
  static constexpr std::array<std::uint8_t, 256> kLatin1Kind = [] {
    std::array<std::uint8_t, 256> kinds{};
    for (unsigned u = 0; u < 256; ++u) {
      kinds[u] = SchemeMachine::kindOf(static_cast<char16_t>(u), fast::kLatin1Classes[u]);
    }
    return kinds;
  }();

  SchemeMachine scheme;
  std::uint8_t spaceOnly = text::kSpace;  // the space bit while every unit so far is white space
  void operator()(char16_t u) noexcept {
    if (u < 0x100) [[likely]] {
      scheme.stepKind(kLatin1Kind[u]);
      spaceOnly &= fast::kLatin1Classes[u];
    } else {
      const std::uint8_t classes = text::classesOf(u);
      scheme.step(u, classes);
      spaceOnly &= classes;
    }
  }
  bool allSpace() const noexcept { return spaceOnly != 0; }
};

const char16_t* afterStages(View m, View v, const fast::Found& f, const ModstringWalk& walk) noexcept;

// The client version goes first, since its Flashget test outranks everything; a stage hit in it
// needs no look at the mod string.
template <typename Text>
const char16_t* inOnePass(Text modString, Text clientVersion) noexcept {
  fast::Found f;
  const fast::Scanned v = kScanClientVersion.scan(clientVersion, f, fast::bit(kFlashgetHit));
  if (f.has(kFlashgetHit)) return labels::Flashget;
  if (f.has(kStagesHit)) return labels::BadModstring;
  ModstringWalk walk;
  const fast::Scanned m = kScanModstring.scan(modString, f, fast::bit(kStagesHit), walk);
  if (f.has(kStagesHit)) return labels::BadModstring;
  rules::Subject subject;
  subject[rules::Field::ModString] = m.text;
  subject[rules::Field::ClientVersion] = v.text;
  kCombinedRules.settle(f, subject);
  return afterStages(m.text, v.text, f, walk);
}

const char16_t* afterStages(View m, View v, const fast::Found& f, const ModstringWalk& walk) noexcept {
  if (f.has(kStagesHit) || (!m.empty() && walk.allSpace())) return labels::BadModstring;
  if (!m.empty() && f.has(kEdonkeyHit)) return labels::BadModstring;
  if (opensWithBracket(m)) return labels::BadModstring;
  if (f.has(kNuvarkHit) && found(text::containsNoCase(m, kClosingBracket))) return labels::BadModstring;
  if (f.has(kFakeHit)) return labels::FakeNuvark;
  if (!exemptFromScheme(m)) {
    // The short rule's search runs only for the few mod strings short enough: nearly every client
    // version holds "zKavo v", so scanning for it would verify it on every call.
    if (tooShortForClient(m, v)) return labels::BadModstringScheme;
    if (walk.scheme.fault() != SchemeFault::None) return labels::BadModstringScheme;
  }
  if (f.has(kClosingHit) || opensWithSpace(m)) return labels::BadModstring;
  return nullptr;
}

}  // namespace

// The scan keeps three values, reset for every mod string:
//   D  position of the last digit of the current version group, -1 when no digit counts; a hyphen
//      after a digit moves it on by one, so that the one hex letter may stand behind the hyphen
//   S  the last accepted code unit was a separator
//   R  a code unit was refused
// and applies to each code unit c, at position i, the first row that matches:
//   1  c is '.' or ' '                                 S = true; D = -1
//   2  c is '-'                                        S = true; D = D + 1 unless D is -1
//   3  c is punctuation, white space or control        R = true
//   4  c is a digit                                    S = false; D = i
//   5  D is i - 1 and c is a hex digit                 S = false
//   6  D is not -1                                     S = false; R = true
//   7  anything else                                   S = false
// It stops at the first refusal; a mod string that ends with S set fails as well.
// Superscript digits are punctuation too, so row 3 refuses them before row 4 sees them.
SchemeFault scanScheme(View modString) noexcept {
  std::ptrdiff_t d = -1;
  bool s = false;
  bool r = false;
  const auto length = static_cast<std::ptrdiff_t>(modString.size());
  for (std::ptrdiff_t i = 0; i < length && !r; ++i) {
    const char16_t c = modString[static_cast<std::size_t>(i)];
    const std::uint8_t classes = fast::classesOf(c);
    if (c == u'.' || c == u' ') {  // 1
      s = true;
      d = -1;
    } else if (c == u'-') {  // 2
      s = true;
      if (d != -1) ++d;
    } else if ((classes & (text::kPunct | text::kSpace | text::kControl)) != 0) {  // 3
      r = true;
    } else if ((classes & text::kDigit) != 0) {  // 4
      s = false;
      d = i;
    } else if (d == i - 1 && (classes & text::kHexDigit) != 0) {  // 5
      s = false;
    } else if (d != -1) {  // 6
      s = false;
      r = true;
    } else {  // 7
      s = false;
    }
  }
  if (r) return SchemeFault::RefusedUnit;
  if (s) return SchemeFault::EndsWithSeparator;
  return SchemeFault::None;
}

Verdict judgeModstringHard(View modString, View clientVersion) noexcept {
  const View m = text::untilNul(modString);
  const View v = text::untilNul(clientVersion);
  rules::Subject subject;
  subject[rules::Field::ModString] = m;
  subject[rules::Field::ClientVersion] = v;

  // The client version's own verdict comes before anything the mod string says.
  if (Verdict verdict = fromHit(labels::Flashget, kModstringHardClientVersionTestName,
                                rules::firstHit(kModstringHardClientVersionTest, subject))) {
    return verdict;
  }

  // Pattern stages: every hit is "Bad MODSTRING".
  if (Verdict verdict = badModstring(kModstringHardStage1Name, kModstringHardStage1, subject)) return verdict;
  if (isBlank(m)) return fromTest(labels::BadModstring, kBlankList, "only white space");
  if (Verdict verdict = badModstring(kModstringHardStage3Name, kModstringHardStage3, subject)) return verdict;
  if (fromEdonkeyClient(m, v)) return fromTest(labels::BadModstring, kStructuralList, "edonkey client");
  if (opensWithBracket(m)) return fromTest(labels::BadModstring, kStructuralList, "opening bracket first");
  if (nuvarkWithBracket(m)) return fromTest(labels::BadModstring, kStructuralList, "Nuvark with a bracket");

  if (Verdict verdict =
          fromHit(labels::FakeNuvark, kModstringHardFakeTestName, rules::firstHit(kModstringHardFakeTest, subject))) {
    return verdict;
  }

  // Scheme validation, unless exempt; the closing checks run either way.
  if (!exemptFromScheme(m)) {
    if (tooShortForClient(m, v)) return fromTest(labels::BadModstringScheme, kShortList, "at most four units");
    switch (scanScheme(m)) {
      case SchemeFault::RefusedUnit:
        return fromTest(labels::BadModstringScheme, kSchemeList, "refused unit");
      case SchemeFault::EndsWithSeparator:
        return fromTest(labels::BadModstringScheme, kSchemeList, "ends with a separator");
      case SchemeFault::None:
        break;
    }
  }
  return closingChecks(m, subject);
}

const char16_t* classifyModstringHard(View modString, View clientVersion) noexcept {
  return inOnePass(modString, clientVersion);
}
const char16_t* classifyModstringHard(const char16_t* modString, const char16_t* clientVersion) noexcept {
  if (modString == nullptr || clientVersion == nullptr) return nullptr;
  return inOnePass(modString, clientVersion);
}

}  // namespace quorvex::names
