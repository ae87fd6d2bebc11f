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
