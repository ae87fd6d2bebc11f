// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// Nicknames: one text for both nickname classifiers.
#include "catalog/catalog.h"
#include "fuzz_input.h"
#include "names/username.h"
#include "quorvex.h"

using namespace quorvex;

// Runs one text through the soft, then the hard nickname classifier; each answer must be null or a
// label of its own export, and both a second call and the explain function must give it again.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::RawText name(fuzz::units(data, size));

  const char16_t* soft = QVZCheckUsername_Soft(name.get());
  FUZZ_CHECK(catalog::nullOrOneOf(soft, catalog::labelsOf(catalog::Export::UsernameSoft)));
  FUZZ_CHECK(QVZCheckUsername_Soft(name.get()) == soft);
  FUZZ_CHECK(names::explainUsernameSoft(text::view(name.get())).label == soft);

  // The two answers are not compared with each other, so one may be null while the other is a
  // label.
  const char16_t* hard = QVZCheckUsername_Hard(name.get());
  FUZZ_CHECK(catalog::nullOrOneOf(hard, catalog::labelsOf(catalog::Export::UsernameHard)));
  FUZZ_CHECK(QVZCheckUsername_Hard(name.get()) == hard);
  FUZZ_CHECK(names::explainUsernameHard(text::view(name.get())).label == hard);

  FUZZ_CHECK(name.unchanged());
  return 0;
}
