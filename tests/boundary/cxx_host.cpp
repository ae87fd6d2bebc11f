// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// A C++ host built at the language level it was given (C++17 as aMule's gnu++17, and C++20): the
// public headers alone, the string object, the name, hash and mod export and the catalog (in
// constant expressions too) included. Exits 0 when every answer is the expected one, and names
// each that is not otherwise.
#include <cstdio>
#include <string>

#include "quorvex.h"
#include "quorvex_catalog.h"

namespace {

static_assert(qvz_label_find(u"Community UserHash") == QVZ_LABEL_CommunityUserHash);
static_assert(qvz_label_find(u"Community Userhash") == QVZ_LABEL_CommunityUserhash);
static_assert(std::char_traits<char>::length(qvz_export_name(QVZ_EXPORT_NameHashMod)) == 25);
static_assert([] {
  qvz_pick pick{};
  qvz_pick_add(&pick, u"x", false);
  qvz_pick_add(&pick, u"y", true);
  qvz_pick_add(&pick, u"z", true);
  return pick.banned && pick.label[0] == u'y';
}());

int failures = 0;

void expect(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "cxx_host (C++ %ld): %s\n", static_cast<long>(__cplusplus), what);
    ++failures;
  }
}

bool sameText(const char16_t* label, const char16_t* text) { return label != nullptr && std::u16string(label) == text; }

}  // namespace

int main() {
  using quorvex::RcWideString;
  expect(GetQVZVersion() == QUORVEX_RULE_SET_VERSION, "GetQVZVersion differs from the header's macro");
  expect(QVZCheckHelloTag(18) == QVZCheckInfoTag(18), "one pointer for one label");

  // The host keeps its nickname: the copy it hands over is released inside the call.
  const RcWideString name(u"peer"), hash(u"DA1CEEE05B0E5319B3B48CAED24C6F4A"), mod(u"abc");
  expect(sameText(QVZCheckNameAndHashAndMod(name, hash, mod), u"Bad Userhash"), "a listed user hash");
  expect(name.use_count() == 1 && hash.use_count() == 1 && mod.use_count() == 1, "references after the call");
  expect(QVZCheckNameAndHashAndMod(RcWideString(), hash, mod) == nullptr, "an empty nickname");

  // The shared empty string is usable before and after any other string (constant-initialised).
  const RcWideString empty;
  expect(empty.use_count() == 0 && empty.c_str()[0] == u'\0', "the empty string");
  RcWideString copy = name;
  expect(name.use_count() == 2 && copy.unshare() != name.c_str() && name.use_count() == 1, "copy on write");
  return failures == 0 ? 0 : 1;
}
