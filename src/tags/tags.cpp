// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// The tag classifiers: one read of a table indexed by the tag number.
#include "tags/tags.h"

#include <array>
#include <cstddef>

namespace quorvex::tags {

namespace {

// Every listed number lies below 256, so a direct index answers in one read.
template <std::size_t N>
constexpr std::array<const char16_t*, 256> byNumber(const TagRow (&rows)[N]) {
  std::array<const char16_t*, 256> map{};
  for (const TagRow& row : rows) map[static_cast<std::size_t>(row.tag)] = row.label;
  return map;
}

constexpr auto kHelloByNumber = byNumber(kHelloTags);
constexpr auto kInfoByNumber = byNumber(kInfoTags);

const char16_t* lookup(const std::array<const char16_t*, 256>& map, std::int32_t tag) noexcept {
  if (tag < 0 || tag >= static_cast<std::int32_t>(map.size())) return nullptr;
  return map[static_cast<std::size_t>(tag)];
}

}  // namespace

const char16_t* helloTag(std::int32_t tag) noexcept { return lookup(kHelloByNumber, tag); }
const char16_t* infoTag(std::int32_t tag) noexcept { return lookup(kInfoByNumber, tag); }

}  // namespace quorvex::tags
