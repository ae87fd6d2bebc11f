#include "names/modstring_soft.h"

#include <string_view>

#include "boundary/labels.h"
#include "names/modstring_soft_list.h"
#include "text/rules.h"

namespace quorvex::names {

namespace {
// The list's name as a Reason reports it.
constexpr std::string_view kMildList = "mild list";
}  // namespace

// Both texts are present here: the boundary answers null for a missing one before any row runs.
Verdict judgeModstringSoft(text::View modString, text::View clientVersion) noexcept {
  rules::Subject subject;
  subject[rules::Field::ModString] = text::untilNul(modString);
  subject[rules::Field::ClientVersion] = text::untilNul(clientVersion);
  return fromHit(labels::BadModstring, kMildList, rules::firstHit(kModstringSoftList, subject));
}

}  // namespace quorvex::names
