// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT

#include "tags/tags.h"

#include <gtest/gtest.h>

#include <climits>
#include <set>
#include <string>

#include "rules/labels.h"

namespace {

using namespace quorvex;

// Checks the two tag tables against their lookup functions, first row by row and then on a list of
// expected labels, and checks the label texts themselves. Lookups give a null pointer for a tag
// without a label; this helper turns that into "(null)", since a string cannot be built from null.
// It also makes comparisons go by content, where bare pointers would compare addresses.
std::u16string text(const char16_t* label) { return label == nullptr ? u"(null)" : label; }

TEST(Tags, TablesHaveTheirSizes) {
  EXPECT_EQ(tags::helloTable().size(), 38U);
  EXPECT_EQ(tags::infoTable().size(), 16U);
}

TEST(Tags, EveryRowAndItsNeighbours) {
  for (const auto& [table, lookup] :
       {std::pair{tags::helloTable(), &tags::helloTag}, std::pair{tags::infoTable(), &tags::infoTag}}) {
    for (const tags::TagRow& row : table) {
      EXPECT_EQ(lookup(row.tag), row.label) << row.tag;
      // Adding or subtracting 256 keeps the low byte, so a lookup that cut the tag to eight bits
      // would wrongly find the row: 18 + 256 = 274.
      EXPECT_EQ(lookup(row.tag + 256), nullptr) << row.tag;
      EXPECT_EQ(lookup(row.tag - 256), nullptr) << row.tag;
      // Sets the sign bit and leaves the other 31 as they are.
      EXPECT_EQ(lookup(row.tag | INT32_MIN), nullptr) << row.tag;
    }
    for (const std::int32_t n : {0, 1, 17, -1, -18, INT32_MIN, INT32_MAX, 255, 256, 274}) {
      EXPECT_EQ(lookup(n), nullptr) << n;
    }
  }
}

TEST(Tags, DocumentedRows) {
  struct Case {
    std::int32_t tag;
    const char16_t* hello;
    const char16_t* info;
  };
  const Case cases[] = {
      {18, u"[DodgeBoards]", u"[DodgeBoards]"},
      {21, u"[DodgeBoards & DarkMule eVorteX]", nullptr},
      {22, u"[DodgeBoards]", nullptr},
      {24, nullptr, nullptr},
      {118, u"[donkey2002]", u"[DodgeBoards]"},
      {141, u"[0x8d] unknown Leecher - (client version:60)", nullptr},
      {200, u"[MD5 Community]", u"[Bionic 0.20 Beta]"},
      {218, u"[zKavoReactor]", u"[Rumata (rus)(Plus v1f)]"},
      {219, nullptr, nullptr},
      {230, u"[DodgeBoards]", nullptr},
      {244, u"[md4]", nullptr},
      {245, nullptr, nullptr},
      {374, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text(tags::helloTag(c.tag)), text(c.hello)) << c.tag;
    EXPECT_EQ(text(tags::infoTag(c.tag)), text(c.info)) << c.tag;
  }
  EXPECT_EQ(std::u16string(labels::Unknown0x8d).size(), 44U);
}

TEST(Labels, FortyFourDistinctTexts) {
  // Compares each pair once, by content, so equal texts at different addresses fail.
  for (std::size_t i = 0; i < labels::kAll.size(); ++i) {
    for (std::size_t j = i + 1; j < labels::kAll.size(); ++j) {
      EXPECT_NE(text(labels::kAll[i]), text(labels::kAll[j])) << i << " " << j;
    }
  }
}

TEST(Labels, TagTablesUseOnlyTheirLabels) {
  // These sets hold addresses, not texts: the 38 hello rows must share 16 pointers, and a
  // duplicate copy of a label would raise the count.
  std::set<const char16_t*> hello, info;
  for (const auto& row : tags::helloTable()) hello.insert(row.label);
  for (const auto& row : tags::infoTable()) info.insert(row.label);
  EXPECT_EQ(hello.size(), 16U);
  EXPECT_EQ(info.size(), 6U);
}

}  // namespace
