// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT

#include "gate/peer_key.h"

#include <arpa/inet.h>

#include <cstring>

#include "protocol/user_hash.h"

namespace quorvex::ed2k::gate {

std::optional<PeerKey> addressKey(std::string_view text) {
  char buffer[INET6_ADDRSTRLEN];
  if (text.empty() || text.size() >= sizeof buffer) return std::nullopt;
  // inet_pton needs a terminating zero, which a string_view does not promise; the size test above
  // leaves room for it.
  text.copy(buffer, text.size());
  buffer[text.size()] = '\0';
  PeerKey key{};
  in_addr v4{};
  if (inet_pton(AF_INET, buffer, &v4) == 1) {
    key[10] = key[11] = 0xFF;
    std::memcpy(key.data() + 12, &v4, 4);
    return key;
  }
  if (inet_pton(AF_INET6, buffer, key.data()) == 1) return key;
  return std::nullopt;
}

// A user hash is read as the obfuscation layer reads the client's own.
std::optional<PeerKey> hashKey(std::string_view text) { return parseHexUserHash(text); }

void appendAddressText(std::string& out, const PeerKey& key) {
  static constexpr std::uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  char buffer[INET6_ADDRSTRLEN];
  const bool v4 = std::memcmp(key.data(), kMapped, sizeof kMapped) == 0;
  if (inet_ntop(v4 ? AF_INET : AF_INET6, key.data() + (v4 ? 12 : 0), buffer, sizeof buffer) != nullptr) out += buffer;
}

void appendHashText(std::string& out, const PeerKey& key) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  for (const std::uint8_t b : key) {
    // High half first: 0xA7 becomes "A7", and the 16 bytes make 32 digits.
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
}

}  // namespace quorvex::ed2k::gate
