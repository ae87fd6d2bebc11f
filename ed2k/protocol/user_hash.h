// SPDX-FileCopyrightText: 2027 The Quorvex developers
// SPDX-License-Identifier: MIT
// A user hash as clients write it: 32 hex digits, either case. Header-only and standard library
// alone, so that the ban journal, which hosts link, reads hashes as the obfuscation layer does.
#ifndef QUORVEX_ED2K_PROTOCOL_USER_HASH_H
#define QUORVEX_ED2K_PROTOCOL_USER_HASH_H

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quorvex::ed2k {

using UserHashBytes = std::array<std::uint8_t, 16>;

// The 16 bytes of a hash written as 32 hex digits; nothing for any other text.
constexpr std::optional<UserHashBytes> parseHexUserHash(std::string_view hex) noexcept {
  const auto value = [](char digit) {
    if (digit >= '0' && digit <= '9') return digit - '0';
    if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
    if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
    return -1;
  };
  UserHashBytes hash{};
  if (hex.size() != 2 * hash.size()) return std::nullopt;
  for (std::size_t i = 0; i < hash.size(); ++i) {
    const int high = value(hex[2 * i]);
    const int low = value(hex[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    hash[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return hash;
}

}  // namespace quorvex::ed2k

#endif  // QUORVEX_ED2K_PROTOCOL_USER_HASH_H
