// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// The label sets of the catalog, which the classifiers' step tables give and the fuzz targets and
// hardening tests check every answer against: together they hold every label of the library,
// and only the labels that two exports share appear twice.
#include <gtest/gtest.h>

#include <map>

#include "catalog/catalog.h"
#include "rules/labels.h"

namespace {

using namespace quorvex;

TEST(ExportLabels, CoverEveryLabelAndShareOnlyTheSharedOnes) {
  std::map<const char16_t*, int> seen;
  for (const rules::LabelSet set :
       {catalog::labelsOf(catalog::Export::HelloTag), catalog::labelsOf(catalog::Export::InfoTag),
        catalog::labelsOf(catalog::Export::UsernameSoft), catalog::labelsOf(catalog::Export::UsernameHard),
        catalog::labelsOf(catalog::Export::ModstringSoft), catalog::labelsOf(catalog::Export::ModstringHard),
        catalog::labelsOf(catalog::Export::NameHashMod), catalog::labelsOf(catalog::Export::MessageSpam)}) {
    for (const char16_t* label : set) ++seen[label];
  }
  EXPECT_EQ(seen.size(), labels::kAll.size());
  for (const char16_t* label : labels::kAll) {
    const bool shared = label == labels::DodgeBoards || label == labels::BadUsername || label == labels::BadModstring;
    EXPECT_EQ(seen[label], shared ? 2 : 1) << static_cast<const void*>(label);
  }
  EXPECT_TRUE(catalog::nullOrOneOf(nullptr, catalog::labelsOf(catalog::Export::MessageSpam)));
  const char16_t sameText[] = u"Spam-Message";  // equal text, other address
  EXPECT_FALSE(catalog::nullOrOneOf(sameText, catalog::labelsOf(catalog::Export::MessageSpam)));
}

}  // namespace
