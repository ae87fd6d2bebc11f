// SPDX-FileCopyrightText: 2027 The Quorvex developers
// SPDX-License-Identifier: MIT
// A user hash: the 16 bytes a client names itself by in its hellos. It is read from a hello as
// bytes and kept so; as text it is 32 hex digits, written upper-case and read in either case.
// Header-only and standard library alone.
#ifndef QUORVEX_ED2K_PROTOCOL_USER_HASH_H
#define QUORVEX_ED2K_PROTOCOL_USER_HASH_H

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvex::ed2k {

using UserHash = std::array<std::uint8_t, 16>;

// The 32 upper-case hex digits of `hash`, appended.
inline void appendHex(std::string& out, const UserHash& hash) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  for (const std::uint8_t b : hash) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0F];
  }
}

inline std::string hexText(const UserHash& hash) {
  std::string out;
  out.reserve(2 * hash.size());
  appendHex(out, hash);
  return out;
}

// The hash written as 32 hex digits, either case; nothing for any other text.
constexpr std::optional<UserHash> parseHexUserHash(std::string_view hex) noexcept {
  const auto value = [](char digit) {
    if (digit >= '0' && digit <= '9') return digit - '0';
    if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
    if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
    return -1;
  };
  UserHash hash{};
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
