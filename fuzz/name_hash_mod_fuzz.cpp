// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// Nickname, user hash and mod string together: three string objects. They are built with
// their exact lengths, so a NUL inside an object reaches the classifier as it would from a
// host. The host keeps its strings and hands the export a copy of the name.
#include <new>

#include "catalog/catalog.h"
#include "crossfield/name_hash_mod.h"
#include "fuzz_input.h"
#include "quorvex.h"

using namespace quorvex;

namespace {

std::u16string_view textOf(const RcWideString& s) { return {s.c_str(), s.length()}; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto texts = fuzz::split(fuzz::units(data, size), 3);
  const RcWideString name(texts[0].data(), texts[0].size());
  const RcWideString hash(texts[1].data(), texts[1].size());
  const RcWideString mod(texts[2].data(), texts[2].size());
  const long nameRefs = name.use_count(), hashRefs = hash.use_count(), modRefs = mod.use_count();

  const char16_t* answer = QVZCheckNameAndHashAndMod(name, hash, mod);
  FUZZ_CHECK(catalog::nullOrOneOf(answer, catalog::labelsOf(catalog::Export::NameHashMod)));
  FUZZ_CHECK(name.use_count() == nameRefs);
  {
    RcWideString handedOver = name;
    FUZZ_CHECK(QVZCheckNameAndHashAndMod(std::move(handedOver), hash, mod) == answer);
  }
  FUZZ_CHECK(name.use_count() == nameRefs);

  // The classifier itself may give up only for lack of memory; an index or argument error
  // would be a bug that the boundary's catch-all hides.
  try {
    FUZZ_CHECK(crossfield::explainNameHashMod(name, hash, mod).label == answer);
  } catch (const std::bad_alloc&) {
  }

  FUZZ_CHECK(name.use_count() == nameRefs && hash.use_count() == hashRefs && mod.use_count() == modRefs);
  FUZZ_CHECK(textOf(name) == texts[0] && textOf(hash) == texts[1] && textOf(mod) == texts[2]);
  return 0;
}
