// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// How nftables spells what the gate hands it: addresses, set names and timeouts. Text only, no
// libnftables, so that writing nft commands for another process needs nothing else.
#ifndef QUORVEX_ED2K_FIREWALL_NFT_TEXT_H
#define QUORVEX_ED2K_FIREWALL_NFT_TEXT_H

#include <chrono>
#include <string>
#include <string_view>

namespace quorvex::ed2k::firewall {

// The longest timeout an element gets; a ban meant to last longer is added without one and stays
// until it is removed.
inline constexpr std::chrono::seconds kLongestTimeout{std::chrono::hours(24) * 100000};

// "1157d35199s": nft's parser takes a number of seconds of at most eight digits.
std::string nftTimeout(std::chrono::seconds timeout);

// An nft identifier: a letter, then letters, digits, '_', '-', '.' and '/'.
bool isNftName(std::string_view name) noexcept;

// Whether the text is an address in numeric form, and of which family. Only such text goes into
// a command: an address can carry nothing else.
enum class AddressFamily { None, V4, V6 };
AddressFamily addressFamily(std::string_view address) noexcept;

}  // namespace quorvex::ed2k::firewall

#endif  // QUORVEX_ED2K_FIREWALL_NFT_TEXT_H
