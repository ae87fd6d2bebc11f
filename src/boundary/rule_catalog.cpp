#include "boundary/rule_catalog.h"

#include "boundary/labels.h"
#include "chat/message_spam_list.h"
#include "crossfield/name_hash_mod_lists.h"
#include "names/modstring_hard_lists.h"
#include "names/modstring_soft_list.h"
#include "names/username_lists.h"

namespace quorvex::catalog {

namespace {

using namespace quorvex::names;

constexpr NamedList kLists[] = {
    {"QVZCheckUsername_Soft", kUsernameSoftListName, labels::BadUsername, kUsernameSoftList},
    {"QVZCheckUsername_Hard", kUsernameHardMainListName, labels::BadUsername, kUsernameHardMainList},
    {"QVZCheckUsername_Hard", kUsernameHardClosingListName, labels::BadUsername, kUsernameHardClosingList},
    {"QVZCheckModstring_Soft", kModstringSoftListName, labels::BadModstring, kModstringSoftList},
    {"QVZCheckModstring_Hard", kModstringHardClientVersionTestName, labels::Flashget, kModstringHardClientVersionTest},
    {"QVZCheckModstring_Hard", kModstringHardStage1Name, labels::BadModstring, kModstringHardStage1},
    {"QVZCheckModstring_Hard", kModstringHardStage3Name, labels::BadModstring, kModstringHardStage3},
    {"QVZCheckModstring_Hard", kModstringHardFakeTestName, labels::FakeNuvark, kModstringHardFakeTest},
    {"QVZCheckModstring_Hard", kModstringHardClosingChecksName, labels::BadModstring, kModstringHardClosingChecks},
    {"QVZCheckNameAndHashAndMod", crossfield::lists::kCounterfeitBuildName, labels::FakeVeryCD,
     crossfield::lists::kCounterfeitBuild},
    {"QVZCheckNameAndHashAndMod", crossfield::lists::kCommunityHashesName, labels::CommunityUserhash,
     crossfield::lists::kCommunityHashes},
    {"QVZCheckNameAndHashAndMod", crossfield::lists::kCorruptHashesName, labels::CorruptUserhash,
     crossfield::lists::kCorruptHashes},
    {"QVZCheckNameAndHashAndMod", crossfield::lists::kBadHashesName, labels::BadUserhash,
     crossfield::lists::kBadHashes},
    {"QVZCheckNameAndHashAndMod", crossfield::lists::kSecondCounterfeitBuildName, labels::FakeVeryCD,
     crossfield::lists::kSecondCounterfeitBuild},
    {"QVZCheckNameAndHashAndMod", crossfield::lists::kSecondCommunityHashesName, labels::CommunityUserHash,
     crossfield::lists::kSecondCommunityHashes},
    {"QVZCheckMessageSpam", chat::kMessageSpamListName, labels::SpamMessage, chat::kMessageSpamList},
};

}  // namespace

std::span<const NamedList> lists() noexcept { return kLists; }

}  // namespace quorvex::catalog
