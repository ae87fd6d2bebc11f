#include "boundary/rule_catalog.h"

#include "boundary/labels.h"
#include "crossfield/name_hash_mod_lists.h"
#include "chat/message_spam_list.h"
#include "names/modstring_hard_lists.h"
#include "names/modstring_soft_list.h"
#include "names/username_lists.h"

namespace quorvex::catalog {

namespace {

using namespace quorvex::names;

constexpr NamedList kLists[] = {
    {"QVZCheckUsername_Soft", "mild list", labels::BadUsername, kUsernameSoftList},
    {"QVZCheckUsername_Hard", "main list", labels::BadUsername, kUsernameHardMainList},
    {"QVZCheckUsername_Hard", "closing list", labels::BadUsername, kUsernameHardClosingList},
    {"QVZCheckModstring_Soft", "mild list", labels::BadModstring, kModstringSoftList},
    {"QVZCheckModstring_Hard", "client-version test", labels::Flashget, kModstringHardClientVersionTest},
    {"QVZCheckModstring_Hard", "first list", labels::BadModstring, kModstringHardStage1},
    {"QVZCheckModstring_Hard", "second list", labels::BadModstring, kModstringHardStage3},
    {"QVZCheckModstring_Hard", "fake test", labels::FakeNuvark, kModstringHardFakeTest},
    {"QVZCheckModstring_Hard", "closing checks", labels::BadModstring, kModstringHardClosingChecks},
    {"QVZCheckNameAndHashAndMod", "counterfeit build", labels::FakeVeryCD, crossfield::lists::kCounterfeitBuild},
    {"QVZCheckNameAndHashAndMod", "community hashes", labels::CommunityUserhash, crossfield::lists::kCommunityHashes},
    {"QVZCheckNameAndHashAndMod", "corrupt hashes", labels::CorruptUserhash, crossfield::lists::kCorruptHashes},
    {"QVZCheckNameAndHashAndMod", "bad hash", labels::BadUserhash, crossfield::lists::kBadHashes},
    {"QVZCheckNameAndHashAndMod", "second counterfeit build", labels::FakeVeryCD,
     crossfield::lists::kSecondCounterfeitBuild},
    {"QVZCheckNameAndHashAndMod", "second community hashes", labels::CommunityUserHash,
     crossfield::lists::kSecondCommunityHashes},
    {"QVZCheckMessageSpam", "spam list", labels::SpamMessage, chat::kMessageSpamList},
};

}  // namespace

std::span<const NamedList> lists() noexcept { return kLists; }

}  // namespace quorvex::catalog
