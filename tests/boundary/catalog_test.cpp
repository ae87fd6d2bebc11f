// SPDX-FileCopyrightText: 2027 The Quorvex developers
// SPDX-License-Identifier: MIT
// The public catalog as a host uses it beside the shared library: its export names find the
// functions the header declares, its labels are the ones the exports answer, and its rule picks
// one answer of several as the gate and the aMule host act on it.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "quorvex.h"
#include "quorvex_catalog.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

void* lookUp(const char* name) {
#ifdef _WIN32
  return reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"quorvex.dll"), name));
#else
  return dlsym(RTLD_DEFAULT, name);
#endif
}

template <typename Function>
void* addressOf(Function* function) {
  return reinterpret_cast<void*>(reinterpret_cast<void (*)()>(function));
}

TEST(Catalog, EachExportNameFindsTheFunctionOfThatName) {
#define QVZ_TEST_EXPORT(name, number, function) {QVZ_EXPORT_##name, addressOf(&function)},
  const struct {
    std::size_t index;
    void* declared;
  } exports[] = {QVZ_EXPORTS(QVZ_TEST_EXPORT)};
#undef QVZ_TEST_EXPORT
  ASSERT_EQ(std::size(exports), 11u);
  std::set<int> numbers;
  for (const auto& e : exports) {
    const char* name = qvz_export_name(e.index);
    ASSERT_NE(name, nullptr);
    SCOPED_TRACE(name);
    EXPECT_EQ(lookUp(name), e.declared);
    numbers.insert(qvz_export_number(e.index));
  }
  EXPECT_EQ(numbers, (std::set<int>{1, 2, 6, 7, 8, 9, 10, 11, 12, 13, 14}));
  EXPECT_EQ(qvz_export_name(QVZ_EXPORT_COUNT), nullptr);
  EXPECT_EQ(qvz_export_number(QVZ_EXPORT_COUNT), 0);
}

TEST(Catalog, FindsEachLabelByItsExactText) {
  std::set<std::u16string> texts;
  for (std::size_t i = 0; i < QVZ_LABEL_COUNT; ++i) {
    const char16_t* text = qvz_label_text(i);
    ASSERT_NE(text, nullptr);
    texts.insert(text);
    // A copy at another address: found by its text.
    EXPECT_EQ(qvz_label_find(std::u16string(text).c_str()), i);
  }
  EXPECT_EQ(texts.size(), std::size_t{QVZ_LABEL_COUNT});  // each text once
  EXPECT_EQ(qvz_label_text(QVZ_LABEL_COUNT), nullptr);

  const struct {
    const char16_t* text;
    std::size_t found;
  } cases[] = {
      {u"Community Userhash", QVZ_LABEL_CommunityUserhash},
      {u"Community UserHash", QVZ_LABEL_CommunityUserHash},  // letter case tells the two apart
      {u"community userhash", QVZ_LABEL_COUNT},
      {u"Bad USERNAM", QVZ_LABEL_COUNT},  // a label's beginning
      {u"Bad USERNAME ", QVZ_LABEL_COUNT},
      {u"", QVZ_LABEL_COUNT},
      {nullptr, QVZ_LABEL_COUNT},
  };
  for (const auto& c : cases) EXPECT_EQ(qvz_label_find(c.text), c.found) << (c.text ? "text" : "null");
}

// What the exports answer is in the catalog: one answer of each classifying export, and every
// label the tag tables hold.
TEST(Catalog, HoldsWhatTheExportsAnswer) {
  const quorvex::RcWideString hash(u"DA1CEEE05B0E5319B3B48CAED24C6F4A");
  const char16_t* answers[] = {
      QVZCheckUsername_Soft(u"MOYAM"),
      QVZCheckUsername_Hard(u"ketamine"),
      QVZCheckModstring_Soft(u"Rockesel", u""),
      QVZCheckModstring_Hard(u"Nuvark [x]", u"zKavo v0.48a"),
      QVZCheckNameAndHashAndMod(quorvex::RcWideString(u"peer"), hash, quorvex::RcWideString(u"abc")),
      QVZCheckMessageSpam(u" "),
  };
  for (const char16_t* answer : answers) {
    ASSERT_NE(answer, nullptr);
    EXPECT_LT(qvz_label_find(answer), std::size_t{QVZ_LABEL_COUNT});
  }
  std::size_t tagLabels = 0;
  std::set<const char16_t*> seen;
  for (std::int32_t tag = 0; tag < 256; ++tag) {
    for (const char16_t* label : {QVZCheckHelloTag(tag), QVZCheckInfoTag(tag)}) {
      if (label == nullptr || !seen.insert(label).second) continue;
      ++tagLabels;
      EXPECT_LT(qvz_label_find(label), std::size_t{QVZ_LABEL_DodgeBoards} + 1) << "a tag label outside the tags";
    }
  }
  EXPECT_EQ(tagLabels, std::size_t{QVZ_LABEL_DodgeBoards} + 1);  // the catalog's tag labels come first
}

TEST(Catalog, PicksTheFirstBannedLabelElseTheFirstLabel) {
  const char16_t* a = u"a";
  const char16_t* b = u"b";
  const char16_t* c = u"c";
  struct Answer {
    const char16_t* label;
    bool bans;
  };
  const struct {
    const char* what;
    std::vector<Answer> answers;
    const char16_t* picked;
  } cases[] = {
      {"no answer", {}, nullptr},
      {"only nulls", {{nullptr, false}, {nullptr, true}}, nullptr},
      {"none banned: the first label", {{nullptr, false}, {a, false}, {b, false}}, a},
      {"a banned one after another", {{a, false}, {b, true}, {c, true}}, b},
      {"the first banned stays", {{a, true}, {b, true}, {c, false}}, a},
      {"a null after a label changes nothing", {{a, false}, {nullptr, true}}, a},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.what);
    qvz_pick pick{};
    for (const Answer& answer : row.answers) qvz_pick_add(&pick, answer.label, answer.bans);
    EXPECT_EQ(pick.label, row.picked);
  }
}

}  // namespace
