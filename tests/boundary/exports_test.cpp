// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// The exports as a host sees them: through the public header and the shared library only.
#include <gtest/gtest.h>

#include <string>

#include "quorvex.h"

namespace {

using quorvex::RcWideString;

TEST(Exports, VersionAndUserhashStub) {
  for (int i = 0; i < 3; ++i) EXPECT_EQ(GetQVZVersion(), 41);
  EXPECT_EQ(QVZCheckUserhash(), nullptr);
  // The caller removes the arguments, so a host may pass whatever its declaration has.
  using WithArgument = const char16_t* (*)(const char16_t*);
  const auto withArgument = reinterpret_cast<WithArgument>(reinterpret_cast<void (*)()>(&QVZCheckUserhash));
  EXPECT_EQ(withArgument(nullptr), nullptr);
  EXPECT_EQ(withArgument(u"154CE646120E96CC798C439A20D26F8D"), nullptr);
}

TEST(Exports, NullTextsGiveNull) {
  EXPECT_EQ(QVZCheckUsername_Soft(nullptr), nullptr);
  EXPECT_EQ(QVZCheckUsername_Hard(nullptr), nullptr);
  EXPECT_EQ(QVZCheckMessageSpam(nullptr), nullptr);
  for (const char16_t* other : {static_cast<const char16_t*>(nullptr), u"zKavo Compat v0.26.2", u""}) {
    EXPECT_EQ(QVZCheckModstring_Soft(nullptr, other), nullptr);
    EXPECT_EQ(QVZCheckModstring_Hard(nullptr, other), nullptr);
    EXPECT_EQ(QVZCheckModstring_Soft(u"Rockesel", nullptr), nullptr);
    EXPECT_EQ(QVZCheckModstring_Hard(u"RIAA", nullptr), nullptr);
  }
}

TEST(Exports, TagLabelsAreStaticAndShared) {
  const char16_t* hello = QVZCheckHelloTag(18);
  ASSERT_NE(hello, nullptr);
  EXPECT_EQ(hello, QVZCheckInfoTag(18));
  EXPECT_EQ(std::u16string(hello), u"[DodgeBoards]");
  EXPECT_EQ(QVZCheckHelloTag(230), hello);
  EXPECT_EQ(QVZCheckInfoTag(118), hello);
  EXPECT_EQ(QVZCheckHelloTag(-1), nullptr);
}

// Every path that yields a label text yields the same pointer, across exports too.
TEST(Exports, EqualLabelsAreEqualPointers) {
  const char16_t* badModSoft = QVZCheckModstring_Soft(u"Rockesel", u"");
  const char16_t* badModHard = QVZCheckModstring_Hard(u"RIAA", u"");
  ASSERT_NE(badModSoft, nullptr);
  EXPECT_EQ(badModSoft, badModHard);
  EXPECT_EQ(std::u16string(badModSoft), u"Bad MODSTRING");
  EXPECT_EQ(QVZCheckModstring_Hard(u"Nuvark [x]", u"zKavo v0.48a"), badModSoft);  // a structural test

  const char16_t* badNameSoft = QVZCheckUsername_Soft(u"MOYAM");
  ASSERT_NE(badNameSoft, nullptr);
  EXPECT_EQ(badNameSoft, QVZCheckUsername_Hard(u"ketamine"));
  EXPECT_EQ(std::u16string(badNameSoft), u"Bad USERNAME");

  const RcWideString hash(u"0123456789ABCDEF0123456789ABCDEF");
  const char16_t* fakeFirst = QVZCheckNameAndHashAndMod(RcWideString(u"[CHN][VeryCD]yourname"), hash,
                                                        RcWideString(u"VeryCD 071107"));
  const char16_t* fakeSecond = QVZCheckNameAndHashAndMod(RcWideString(u"[CHN][VeryCD]yourname"), hash,
                                                         RcWideString(u"VeryCD 080126"));
  ASSERT_NE(fakeFirst, nullptr);
  EXPECT_EQ(fakeFirst, fakeSecond);
  EXPECT_EQ(std::u16string(fakeFirst), u"Fake VeryCD");
  EXPECT_EQ(std::u16string(QVZCheckMessageSpam(u"")), u"Spam-Message");
}

TEST(Exports, NameHashModDropsTheNameReference) {
  const RcWideString name(u"peer");
  const RcWideString hash(u"");
  const RcWideString mod(u"abc");
  EXPECT_EQ(QVZCheckNameAndHashAndMod(name, hash, mod), nullptr);  // empty hash: no verdict
  EXPECT_EQ(name.use_count(), 1);
  EXPECT_EQ(mod.use_count(), 1);
  EXPECT_EQ(std::u16string(mod.c_str()), u"abc");
}

// On Windows TestFunc shows a real message box: tests/boundary/windows drives it.
#if !defined(_WIN32)
TEST(Exports, TestFuncAnswersOk) {
  testing::internal::CaptureStderr();
  const std::int32_t result = TestFunc();
  const std::string shown = testing::internal::GetCapturedStderr();
  EXPECT_EQ(result, 1);
  EXPECT_EQ(shown, "Wux: Inside the DLL!\n");
}
#endif

}  // namespace
