// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT

#include "capture/frame_headers.h"

#include <algorithm>
#include <cstring>

namespace quorvex::ed2k {

namespace {

using Bytes = std::span<const std::uint8_t>;

// Network order; the caller has checked that the bytes are there.
std::uint16_t big16(const std::uint8_t* p) noexcept { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
std::uint32_t big32(const std::uint8_t* p) noexcept {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

constexpr std::uint16_t kIPv4 = 0x0800;
constexpr std::uint16_t kIPv6 = 0x86DD;
constexpr std::uint8_t kTcp = 6;

FrameKind tcp(Bytes bytes, TcpSegment& out) noexcept {
  if (bytes.size() < 20) return FrameKind::Malformed;
  const std::size_t header = static_cast<std::size_t>(bytes[12] >> 4) * 4;
  if (header < 20 || header > bytes.size()) return FrameKind::Malformed;
  out.from.port = big16(bytes.data());
  out.to.port = big16(bytes.data() + 2);
  out.seq = big32(bytes.data() + 4);
  out.ack = big32(bytes.data() + 8);
  out.flags = bytes[13];
  out.payload = bytes.subspan(header);
  return FrameKind::Tcp;
}

FrameKind ipv4(Bytes bytes, TcpSegment& out) noexcept {
  if (bytes.size() < 20) return FrameKind::Malformed;
  const std::size_t header = static_cast<std::size_t>(bytes[0] & 0x0F) * 4;
  // A total length of 0 is what segmentation offload leaves in captures taken on the sender.
  const std::size_t total = big16(bytes.data() + 2);
  const std::size_t size = total == 0 ? bytes.size() : std::min(bytes.size(), total);
  if (header < 20 || size < header) return FrameKind::Malformed;
  // Fragments are not put back together: a TCP segment sent in pieces carries no stream bytes.
  if ((big16(bytes.data() + 6) & 0x3FFF) != 0) return FrameKind::Other;
  if (bytes[9] != kTcp) return FrameKind::Other;
  out.v6 = false;
  out.from.address = {};
  out.to.address = {};
  std::memcpy(out.from.address.data(), bytes.data() + 12, 4);
  std::memcpy(out.to.address.data(), bytes.data() + 16, 4);
  return tcp(bytes.subspan(header, size - header), out);
}

FrameKind ipv6(Bytes bytes, TcpSegment& out) noexcept {
  if (bytes.size() < 40) return FrameKind::Malformed;
  const std::size_t length = big16(bytes.data() + 4);
  std::uint8_t next = bytes[6];
  out.v6 = true;
  std::memcpy(out.from.address.data(), bytes.data() + 8, 16);
  std::memcpy(out.to.address.data(), bytes.data() + 24, 16);
  Bytes rest = bytes.subspan(40);
  if (length != 0 && length < rest.size()) rest = rest.first(length);
  // Extension headers ahead of TCP: hop-by-hop, routing, destination options and authentication.
  for (int hops = 0; next != kTcp; ++hops) {
    std::size_t size = 0;
    if (next == 0 || next == 43 || next == 60) {
      if (rest.size() < 8) return FrameKind::Malformed;
      size = (static_cast<std::size_t>(rest[1]) + 1) * 8;
    } else if (next == 51) {
      if (rest.size() < 8) return FrameKind::Malformed;
      size = (static_cast<std::size_t>(rest[1]) + 2) * 4;
    } else {
      return FrameKind::Other;  // another protocol, or a fragment
    }
    if (size > rest.size() || hops == 8) return FrameKind::Malformed;
    next = rest[0];
    rest = rest.subspan(size);
  }
  return tcp(rest, out);
}

FrameKind network(std::uint16_t type, Bytes bytes, TcpSegment& out) noexcept {
  if (type == kIPv4) return ipv4(bytes, out);
  if (type == kIPv6) return ipv6(bytes, out);
  return FrameKind::Other;
}

FrameKind byVersion(Bytes bytes, TcpSegment& out) noexcept {
  if (bytes.empty()) return FrameKind::Other;
  return (bytes[0] >> 4) == 6 ? ipv6(bytes, out) : ipv4(bytes, out);
}

}  // namespace

FrameKind readFrame(Link link, Bytes frame, TcpSegment& out) noexcept {
  switch (link) {
    case Link::Ethernet: {
      if (frame.size() < 14) return FrameKind::Malformed;
      std::size_t at = 12;
      std::uint16_t type = big16(frame.data() + at);
      // VLAN tags (802.1Q, and the outer tags of 802.1ad), four bytes each.
      for (int tags = 0; (type == 0x8100 || type == 0x88A8 || type == 0x9100) && tags < 4; ++tags) {
        at += 4;
        if (frame.size() < at + 2) return FrameKind::Malformed;
        type = big16(frame.data() + at);
      }
      return network(type, frame.subspan(at + 2), out);
    }
    case Link::LinuxCooked:
      if (frame.size() < 16) return FrameKind::Malformed;
      return network(big16(frame.data() + 14), frame.subspan(16), out);
    case Link::Loopback:
      // A four-byte address family, in the byte order of the host that wrote it: the version
      // of the IP header behind it says the same, whatever the host.
      if (frame.size() < 4) return FrameKind::Malformed;
      return byVersion(frame.subspan(4), out);
    case Link::RawIp:
      return byVersion(frame, out);
  }
  return FrameKind::Other;
}

}  // namespace quorvex::ed2k
