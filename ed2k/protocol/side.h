// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// The two directions of one TCP connection.
#ifndef QUORVEX_ED2K_PROTOCOL_SIDE_H
#define QUORVEX_ED2K_PROTOCOL_SIDE_H

#include <cstdint>

namespace quorvex::ed2k {

// The client opened the connection.
enum class Side : std::uint8_t { Client = 0, Server = 1 };

constexpr Side other(Side side) noexcept { return side == Side::Client ? Side::Server : Side::Client; }

}  // namespace quorvex::ed2k

#endif  // QUORVEX_ED2K_PROTOCOL_SIDE_H
