// The label sets that the fuzz targets and hardening tests check answers against: together
// they hold every label of the library, and only the labels that two exports share appear twice.
#include "hardening/export_labels.h"

#include <gtest/gtest.h>

#include <map>

namespace {

using namespace quorvex;

TEST(ExportLabels, CoverEveryLabelAndShareOnlyTheSharedOnes) {
  std::map<const char16_t*, int> seen;
  for (const hardening::LabelSet set :
       {hardening::LabelSet(hardening::kHelloTagLabels), hardening::LabelSet(hardening::kInfoTagLabels),
        hardening::LabelSet(hardening::kUsernameSoftLabels), hardening::LabelSet(hardening::kUsernameHardLabels),
        hardening::LabelSet(hardening::kModstringSoftLabels), hardening::LabelSet(hardening::kModstringHardLabels),
        hardening::LabelSet(hardening::kNameHashModLabels), hardening::LabelSet(hardening::kMessageSpamLabels)}) {
    for (const char16_t* label : set) ++seen[label];
  }
  EXPECT_EQ(seen.size(), labels::kAll.size());
  for (const char16_t* label : labels::kAll) {
    const bool shared = label == labels::DodgeBoards || label == labels::BadUsername || label == labels::BadModstring;
    EXPECT_EQ(seen[label], shared ? 2 : 1) << static_cast<const void*>(label);
  }
  EXPECT_TRUE(hardening::nullOrOneOf(nullptr, hardening::kMessageSpamLabels));
  const char16_t sameText[] = u"Spam-Message";  // equal text, other address
  EXPECT_FALSE(hardening::nullOrOneOf(sameText, hardening::kMessageSpamLabels));
}

}  // namespace
