// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// The link, IP and TCP headers of one captured frame, read in place with every length checked
// against what was captured: where a TCP segment's payload lies, and whose it is.
#ifndef QUORVEX_ED2K_CAPTURE_FRAME_HEADERS_H
#define QUORVEX_ED2K_CAPTURE_FRAME_HEADERS_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace quorvex::ed2k {

// The link layers a capture may have.
enum class Link : std::uint8_t { Ethernet, LinuxCooked, Loopback, RawIp };

// One end of a TCP connection; an IPv4 address fills the first four bytes (network order) and
// leaves the rest zero.
struct TcpEndpoint {
  std::array<std::uint8_t, 16> address{};
  std::uint16_t port = 0;
  friend auto operator<=>(const TcpEndpoint&, const TcpEndpoint&) = default;
};

struct TcpSegment {
  bool v6 = false;
  TcpEndpoint from;
  TcpEndpoint to;
  std::uint32_t seq = 0;
  std::uint32_t ack = 0;
  std::uint8_t flags = 0;                 // the low byte of the TCP flags: FIN 0x01, SYN 0x02, RST 0x04, ACK 0x10
  std::span<const std::uint8_t> payload;  // within the frame that was read
};

inline constexpr std::uint8_t kTcpFin = 0x01;
inline constexpr std::uint8_t kTcpSyn = 0x02;
inline constexpr std::uint8_t kTcpRst = 0x04;
inline constexpr std::uint8_t kTcpAck = 0x10;

enum class FrameKind : std::uint8_t {
  Tcp,        // a TCP segment, read into the TcpSegment
  Other,      // some other protocol, or an IP fragment: no stream bytes
  Malformed,  // cut inside a header, or a header that cannot be
};

// Reads one frame of `link`. The payload span points into `frame`.
FrameKind readFrame(Link link, std::span<const std::uint8_t> frame, TcpSegment& out) noexcept;

}  // namespace quorvex::ed2k

#endif  // QUORVEX_ED2K_CAPTURE_FRAME_HEADERS_H
