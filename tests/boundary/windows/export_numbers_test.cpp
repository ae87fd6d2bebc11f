// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// quorvex.dll as a Windows host meets it: loaded by name at run time, every export looked up by
// its number and called through a pointer that the host declares itself, with the C calling
// convention. Nothing here links against the DLL, so a wrong number, a decorated name or a
// convention mismatch shows up here as it would in a host.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <string>

#include "quorvex.h"
#include "quorvex_catalog.h"

namespace {

using quorvex::RcWideString;

using IntFn = std::int32_t(__cdecl*)();
using TagFn = const char16_t*(__cdecl*)(std::int32_t);
using TextFn = const char16_t*(__cdecl*)(const char16_t*);
using TwoTextsFn = const char16_t*(__cdecl*)(const char16_t*, const char16_t*);
using NameHashModFn = const char16_t*(__cdecl*)(RcWideString, const RcWideString&, const RcWideString&);
using NoArgumentLabelFn = const char16_t*(__cdecl*)();
using HashArgumentLabelFn = const char16_t*(__cdecl*)(const char16_t*);

struct Export {
  WORD number;
  const char* name;
};

// The host's table of numbers. 3, 4 and 5 hold nothing.
constexpr Export kExports[] = {
    {1, "TestFunc"},
    {2, "GetQVZVersion"},
    {6, "QVZCheckHelloTag"},
    {7, "QVZCheckInfoTag"},
    {8, "QVZCheckModstring_Hard"},
    {9, "QVZCheckModstring_Soft"},
    {10, "QVZCheckUsername_Hard"},
    {11, "QVZCheckUsername_Soft"},
    {12, "QVZCheckNameAndHashAndMod"},
    {13, "QVZCheckMessageSpam"},
    {14, "QVZCheckUserhash"},
};

// Converting through void(*)() is the one function-pointer cast the compiler accepts silently.
template <typename Fn>
Fn as(FARPROC proc) {
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(proc));
}

class Dll : public testing::Test {
 protected:
  static void SetUpTestSuite() { library_ = LoadLibraryW(L"quorvex.dll"); }
  static void TearDownTestSuite() {
    if (library_ != nullptr) FreeLibrary(library_);
    library_ = nullptr;
  }
  void SetUp() override { ASSERT_NE(library_, nullptr) << "LoadLibraryW(quorvex.dll) failed"; }

  static FARPROC byNumber(WORD number) { return GetProcAddress(library_, MAKEINTRESOURCEA(number)); }
  static FARPROC byName(const char* name) { return GetProcAddress(library_, name); }

  template <typename Fn>
  static Fn exportNumber(WORD number) {
    return as<Fn>(byNumber(number));
  }

  static HMODULE library_;
};

HMODULE Dll::library_ = nullptr;

const char* nameOfNumber(WORD number) {
  for (const Export& e : kExports)
    if (e.number == number) return e.name;
  return nullptr;
}

TEST_F(Dll, EveryNumberFindsItsFunctionAndTheEmptySlotsFindNothing) {
  for (WORD number = 1; number <= 20; ++number) {
    SCOPED_TRACE(testing::Message() << "export number " << number);
    const char* name = nameOfNumber(number);
    const FARPROC found = byNumber(number);
    if (name == nullptr) {
      EXPECT_EQ(found, nullptr);
      continue;
    }
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found, byName(name)) << name;
  }
}

// The public catalog's numbers are the DLL's.
TEST_F(Dll, TheCatalogNamesEachExportByItsNumber) {
  for (std::size_t e = 0; e < QVZ_EXPORT_COUNT; ++e) {
    SCOPED_TRACE(qvz_export_name(e));
    ASSERT_NE(byName(qvz_export_name(e)), nullptr);
    EXPECT_EQ(byNumber(static_cast<WORD>(qvz_export_number(e))), byName(qvz_export_name(e)));
  }
}

TEST_F(Dll, NamesAreUndecorated) {
  for (const char* decorated : {"_TestFunc", "TestFunc@0", "_GetQVZVersion", "QVZCheckHelloTag@4",
                                "_QVZCheckHelloTag@4", "_QVZCheckModstring_Hard", "QVZCheckModstring_Hard@8"})
    EXPECT_EQ(byName(decorated), nullptr) << decorated;
}

TEST_F(Dll, VersionAndUserhashStub) {
  const auto version = exportNumber<IntFn>(2);
  ASSERT_NE(version, nullptr);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(version(), 41);

  // Declared by the host with or without the user hash: the caller removes what it passed.
  ASSERT_NE(byNumber(14), nullptr);
  EXPECT_EQ(exportNumber<NoArgumentLabelFn>(14)(), nullptr);
  EXPECT_EQ(exportNumber<HashArgumentLabelFn>(14)(nullptr), nullptr);
  EXPECT_EQ(exportNumber<HashArgumentLabelFn>(14)(u"154CE646120E96CC798C439A20D26F8D"), nullptr);
}

TEST_F(Dll, TagLabelsAreOneStaticText) {
  const auto hello = exportNumber<TagFn>(6);
  const auto info = exportNumber<TagFn>(7);
  ASSERT_NE(hello, nullptr);
  ASSERT_NE(info, nullptr);
  const char16_t* label = hello(18);
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(std::u16string(label), u"[DodgeBoards]");
  EXPECT_EQ(info(18), label);
  EXPECT_EQ(hello(18), label);
  EXPECT_EQ(hello(-1), nullptr);
  EXPECT_EQ(info(0x7fffffff), nullptr);
}

TEST_F(Dll, NullTextsGiveNull) {
  for (const WORD number : {10, 11, 13}) {
    const auto judge = exportNumber<TextFn>(number);
    ASSERT_NE(judge, nullptr) << number;
    EXPECT_EQ(judge(nullptr), nullptr) << nameOfNumber(number);
  }
  for (const WORD number : {8, 9}) {
    const auto judge = exportNumber<TwoTextsFn>(number);
    ASSERT_NE(judge, nullptr) << number;
    EXPECT_EQ(judge(nullptr, u"zKavo Compat v0.26.2"), nullptr) << nameOfNumber(number);
    EXPECT_EQ(judge(u"Rockesel", nullptr), nullptr) << nameOfNumber(number);
    EXPECT_EQ(judge(nullptr, nullptr), nullptr) << nameOfNumber(number);
  }
}

TEST_F(Dll, NameHashModDropsTheNameReferenceAndLeavesTheOthers) {
  const auto judge = exportNumber<NameHashModFn>(12);
  ASSERT_NE(judge, nullptr);
  const RcWideString name(u"peer");
  const RcWideString hash(u"");
  const RcWideString mod(u"abc");
  EXPECT_EQ(judge(name, hash, mod), nullptr);  // an empty user hash gives no verdict
  EXPECT_EQ(name.use_count(), 1);
  EXPECT_EQ(mod.use_count(), 1);
  EXPECT_EQ(std::u16string(mod.c_str()), u"abc");
  EXPECT_EQ(std::u16string(name.c_str()), u"peer");
}

#if defined(__i386__)

// On 32-bit Windows a callee that removed its own arguments would still pass the typed calls
// above whenever the caller restores the stack from its frame. So call each export with three
// words on the stack and measure how many bytes it removed before returning: none, if the caller
// removes the arguments.
struct Probe {
  std::uintptr_t result;
  std::intptr_t removedByCallee;
};

__attribute__((noinline)) Probe callWithThreeWords(FARPROC proc, const std::uintptr_t (&words)[3]) {
  std::uintptr_t result;
  std::intptr_t moved;
  asm volatile(
      "movl %%esp, %%esi\n\t"
      "pushl 8(%[words])\n\t"
      "pushl 4(%[words])\n\t"
      "pushl (%[words])\n\t"
      "call *%[proc]\n\t"
      "movl %%esp, %%edx\n\t"
      "subl %%esi, %%edx\n\t"
      "movl %%esi, %%esp\n\t"
      : "=a"(result), "=d"(moved)
      : [proc] "r"(proc), [words] "r"(words)
      : "ecx", "esi", "memory", "cc");
  return {result, moved + 12};
}

TEST_F(Dll, TheCallerRemovesTheArguments) {
  static const char16_t kEmpty[] = u"";
  const auto text = reinterpret_cast<std::uintptr_t>(kEmpty);
  struct Case {
    WORD number;
    std::uintptr_t words[3];
  };
  const Case cases[] = {
      {2, {0, 0, 0}},     {6, {18, 0, 0}},    {7, {18, 0, 0}},    {8, {text, text, 0}}, {9, {text, text, 0}},
      {10, {text, 0, 0}}, {11, {text, 0, 0}}, {13, {text, 0, 0}}, {14, {text, 0, 0}},
  };
  for (const Case& c : cases) {
    const Probe probe = callWithThreeWords(byNumber(c.number), c.words);
    EXPECT_EQ(probe.removedByCallee, 0) << nameOfNumber(c.number);
  }
  EXPECT_EQ(callWithThreeWords(byNumber(2), cases[0].words).result, 41u);
  EXPECT_EQ(callWithThreeWords(byNumber(6), cases[1].words).result,
            reinterpret_cast<std::uintptr_t>(exportNumber<TagFn>(6)(18)));
}

#endif

}  // namespace
