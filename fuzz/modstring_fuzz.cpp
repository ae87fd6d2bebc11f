// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// Mod strings: the mod string and the client version string, for both mod-string classifiers.
#include "catalog/catalog.h"
#include "fuzz_input.h"
#include "names/modstring_hard.h"
#include "names/modstring_soft.h"
#include "quorvex.h"

using namespace quorvex;

// Splits the input into a mod string and a version string and puts the same pair through the soft,
// then the hard classifier, holding each answer to its own export's labels, a repeat call and its
// explain function.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto texts = fuzz::split(fuzz::units(data, size), 2);
  const fuzz::RawText mod(texts[0]);
  const fuzz::RawText version(texts[1]);

  const char16_t* soft = QVZCheckModstring_Soft(mod.get(), version.get());
  FUZZ_CHECK(catalog::nullOrOneOf(soft, catalog::labelsOf(catalog::Export::ModstringSoft)));
  FUZZ_CHECK(QVZCheckModstring_Soft(mod.get(), version.get()) == soft);
  // The views come from the pointers the export got, and the label must be the same pointer, not
  // just equal text.
  FUZZ_CHECK(names::explainModstringSoft(text::view(mod.get()), text::view(version.get())).label == soft);

  const char16_t* hard = QVZCheckModstring_Hard(mod.get(), version.get());
  FUZZ_CHECK(catalog::nullOrOneOf(hard, catalog::labelsOf(catalog::Export::ModstringHard)));
  FUZZ_CHECK(QVZCheckModstring_Hard(mod.get(), version.get()) == hard);
  FUZZ_CHECK(names::explainModstringHard(text::view(mod.get()), text::view(version.get())).label == hard);

  // Checked last, so a write by any of the six calls above shows.
  FUZZ_CHECK(mod.unchanged());
  FUZZ_CHECK(version.unchanged());
  return 0;
}
