// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// A peer as the bans and the allow list name it: its address, IPv4 mapped into IPv6, or its user
// hash, each as 16 bytes.
#ifndef QUORVEX_ED2K_GATE_PEER_KEY_H
#define QUORVEX_ED2K_GATE_PEER_KEY_H

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvex::ed2k::gate {

using PeerKey = std::array<std::uint8_t, 16>;

// "10.0.0.5" or "2001:db8::7" (no port, no brackets); nothing for anything else.
std::optional<PeerKey> addressKey(std::string_view text);
// 32 hex digits, any case; nothing for anything else.
std::optional<PeerKey> hashKey(std::string_view text);

// An address key as text, IPv4 mapped ones as IPv4.
void appendAddressText(std::string& out, const PeerKey& key);
// A hash key as 32 upper-case hex digits, as the decision log writes hashes.
void appendHashText(std::string& out, const PeerKey& key);

}  // namespace quorvex::ed2k::gate

#endif  // QUORVEX_ED2K_GATE_PEER_KEY_H
