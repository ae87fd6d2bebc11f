// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// A peer as the bans, the allow list and the gate's counts name it: its address, IPv4 mapped into
// IPv6, or its user hash, each as 16 bytes. A key is made once, where the peer's address or hash
// arrives (the accept, the hello, a line of a file, an option); it becomes text again only in a
// log line, a JSON field, a file or a firewall's command.
#ifndef QUORVEX_ED2K_GATE_PEER_KEY_H
#define QUORVEX_ED2K_GATE_PEER_KEY_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/user_hash.h"

namespace quorvex::ed2k::gate {

using PeerKey = UserHash;

// An IPv4 address (its four bytes in network order) as an address key.
constexpr PeerKey mappedAddressKey(const std::array<std::uint8_t, 4>& v4) noexcept {
  return {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, v4[0], v4[1], v4[2], v4[3]};
}
constexpr bool isMappedV4(const PeerKey& key) noexcept {
  for (std::size_t i = 0; i < 10; ++i) {
    if (key[i] != 0) return false;
  }
  return key[10] == 0xFF && key[11] == 0xFF;
}

// "10.0.0.5" or "2001:db8::7" (no port, no brackets); nothing for anything else.
std::optional<PeerKey> addressKey(std::string_view text);
// 32 hex digits, any case; nothing for anything else.
inline std::optional<PeerKey> hashKey(std::string_view text) { return parseHexUserHash(text); }

// An address key as text, IPv4 mapped ones as IPv4.
void appendAddressText(std::string& out, const PeerKey& key);
std::string addressText(const PeerKey& key);

// Keys come from peers: the tables they index hash them with a seed of each process's own.
struct PeerKeyHash {
  std::size_t operator()(const PeerKey& key) const noexcept;
};

}  // namespace quorvex::ed2k::gate

#endif  // QUORVEX_ED2K_GATE_PEER_KEY_H
