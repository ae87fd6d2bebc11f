// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT

#include "firewall/nft_text.h"

#include <arpa/inet.h>

#include <array>

namespace quorvex::ed2k::firewall {

// Checks and spells text for nft commands in separate functions that share no state: timeouts
// split into days and seconds, names tested character by character, addresses parsed by inet_pton.
std::string nftTimeout(std::chrono::seconds timeout) {
  const long long seconds = timeout.count();
  const long long days = seconds / 86400;
  std::string out;
  if (days > 0) out = std::to_string(days) + "d";
  // 86400 gives "1d" with no seconds part; 0 has neither days nor a remainder but still needs a
  // value, so it becomes "0s".
  if (seconds % 86400 != 0 || days == 0) out += std::to_string(seconds % 86400) + "s";
  return out;
}

bool isNftName(std::string_view name) noexcept {
  if (name.empty() || name.size() > 255) return false;
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!letter(name.front())) return false;
  for (const char c : name) {
    if (!(letter(c) || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.' || c == '/')) return false;
  }
  return true;
}

AddressFamily addressFamily(std::string_view address) noexcept {
  std::array<char, 64> text{};
  // inet_pton reads up to a terminating zero, so at most 63 characters fit and the zero-filled
  // array keeps one after them.
  if (address.empty() || address.size() >= text.size()) return AddressFamily::None;
  address.copy(text.data(), address.size());
  std::array<unsigned char, 16> bytes{};
  if (::inet_pton(AF_INET, text.data(), bytes.data()) == 1) return AddressFamily::V4;
  if (::inet_pton(AF_INET6, text.data(), bytes.data()) == 1) return AddressFamily::V6;
  return AddressFamily::None;
}

}  // namespace quorvex::ed2k::firewall
