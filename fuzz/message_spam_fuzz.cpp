// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// Chat messages: one text.
#include "catalog/catalog.h"
#include "chat/message_spam.h"
#include "fuzz_input.h"
#include "quorvex.h"

using namespace quorvex;

// Gives the whole input to the message check as one text and holds the answer to the catalog's
// labels, to a repeat call and to the classifier behind it.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::RawText message(fuzz::units(data, size));

  const char16_t* answer = QVZCheckMessageSpam(message.get());
  FUZZ_CHECK(catalog::nullOrOneOf(answer, catalog::labelsOf(catalog::Export::MessageSpam)));
  // Compares pointers, not characters; null must stay null.
  FUZZ_CHECK(QVZCheckMessageSpam(message.get()) == answer);
  FUZZ_CHECK(chat::explainMessageSpam(text::view(message.get())).label == answer);

  FUZZ_CHECK(message.unchanged());
  return 0;
}
