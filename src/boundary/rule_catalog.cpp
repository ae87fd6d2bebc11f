#include "boundary/rule_catalog.h"

#include "boundary/labels.h"
#include "names/modstring_hard_lists.h"
#include "names/username_lists.h"

namespace quorvex::catalog {

namespace {

using namespace quorvex::names;

constexpr NamedList kLists[] = {
    {"QVZCheckUsername_Soft", "mild list", labels::BadUsername, kUsernameSoftList},
    {"QVZCheckUsername_Hard", "main list", labels::BadUsername, kUsernameHardMainList},
    {"QVZCheckUsername_Hard", "closing list", labels::BadUsername, kUsernameHardClosingList},
    {"QVZCheckModstring_Hard", "client-version test", labels::Flashget, kModstringHardClientVersionTest},
    {"QVZCheckModstring_Hard", "first list", labels::BadModstring, kModstringHardStage1},
    {"QVZCheckModstring_Hard", "second list", labels::BadModstring, kModstringHardStage3},
    {"QVZCheckModstring_Hard", "fake test", labels::FakeNuvark, kModstringHardFakeTest},
    {"QVZCheckModstring_Hard", "closing checks", labels::BadModstring, kModstringHardClosingChecks},
};

}  // namespace

std::span<const NamedList> lists() noexcept { return kLists; }

}  // namespace quorvex::catalog
