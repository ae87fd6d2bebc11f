// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// Tag numbers: the first four bytes, little-endian, as the number of a hello and an info tag.
#include <cstring>

#include "catalog/catalog.h"
#include "fuzz_input.h"
#include "quorvex.h"
#include "tags/tags.h"

using namespace quorvex;

namespace {

// The plain reading of a table: the label of the row with this number.
const char16_t* rowLabel(std::span<const tags::TagRow> table, std::int32_t tag) {
  for (const tags::TagRow& row : table) {
    if (row.tag == tag) return row.label;
  }
  return nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::uint8_t bytes[4] = {};
  std::memcpy(bytes, data, size < 4 ? size : 4);
  const auto tag = static_cast<std::int32_t>(static_cast<std::uint32_t>(bytes[0]) | (std::uint32_t{bytes[1]} << 8) |
                                             (std::uint32_t{bytes[2]} << 16) | (std::uint32_t{bytes[3]} << 24));

  const char16_t* hello = QVZCheckHelloTag(tag);
  FUZZ_CHECK(catalog::nullOrOneOf(hello, catalog::labelsOf(catalog::Export::HelloTag)));
  FUZZ_CHECK(QVZCheckHelloTag(tag) == hello);
  FUZZ_CHECK(hello == rowLabel(tags::helloTable(), tag));

  const char16_t* info = QVZCheckInfoTag(tag);
  FUZZ_CHECK(catalog::nullOrOneOf(info, catalog::labelsOf(catalog::Export::InfoTag)));
  FUZZ_CHECK(QVZCheckInfoTag(tag) == info);
  FUZZ_CHECK(info == rowLabel(tags::infoTable(), tag));
  return 0;
}
