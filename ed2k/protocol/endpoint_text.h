// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// How the ed2k side names the two ends of a connection in its lines and texts: "IP:port", an
// IPv6 address in brackets ("[2001:db8::1]:4662").
#ifndef QUORVEX_ED2K_PROTOCOL_ENDPOINT_TEXT_H
#define QUORVEX_ED2K_PROTOCOL_ENDPOINT_TEXT_H

#include <cstdint>
#include <string>
#include <string_view>

namespace quorvex::ed2k {

// An address already written out (dotted IPv4, or IPv6 with its colons).
std::string endpointText(std::string_view address, std::uint16_t port);

// An IPv4 address as it lies in a packet, in network order: the first octet in the lowest byte
// of the value on a little-endian machine. Formatted without a string stream or printf, either of
// which costs more than the rest of opening a stream.
std::string endpointText(std::uint32_t ipv4, std::uint16_t port);

}  // namespace quorvex::ed2k

#endif  // QUORVEX_ED2K_PROTOCOL_ENDPOINT_TEXT_H
