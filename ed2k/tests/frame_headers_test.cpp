// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// Frame headers read in place: each link layer, VLAN tags, IPv6 extension headers, the IP total
// length against the Ethernet padding behind it, fragments, other protocols and frames cut short.
#include "capture/frame_headers.h"

#include <gtest/gtest.h>
#include <tins/ip.h>
#include <tins/ipv6.h>
#include <tins/rawpdu.h>
#include <tins/tcp.h>
#include <tins/udp.h>

#include <string>
#include <vector>

namespace quorvex::ed2k {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Builds frames with libtins, damages or wraps some of them by hand, and checks what readFrame
// makes of each. The small builders nest: an IP packet carrying this payload goes behind an
// Ethernet, VLAN, cooked or loopback header, and cut shortens the result. A table then pairs each
// frame with the kind expected, and for TCP frames the addresses, ports and payload are compared
// as well. The builders all use the same two endpoints, so one set of expected values serves every
// TCP row.
const std::string kPayload = "ed2k bytes";

// A bare 20-byte TCP header without payload. The sequence number lies close to the 32-bit limit,
// so a reader that lost the top bit or swapped bytes would show.
Bytes tcp() {
  Tins::TCP segment(4662, 51000);
  segment.seq(0xFFFFFFF0);
  segment.ack_seq(77);
  segment.flags(Tins::TCP::ACK | Tins::TCP::PSH);
  return segment.serialize();
}
// Serialising comes last because libtins fills in the length fields then, with the payload
// counted.
template <typename Packet>
Bytes withPayload(Packet packet) {
  packet /=
      Tins::RawPDU(reinterpret_cast<const std::uint8_t*>(kPayload.data()), static_cast<std::uint32_t>(kPayload.size()));
  return packet.serialize();
}
Bytes ipv4() { return withPayload(Tins::IP("10.0.0.5", "10.0.0.9") / Tins::TCP(4662, 51000)); }
Bytes ipv6() { return withPayload(Tins::IPv6("fd00::5", "fd00::9") / Tins::TCP(4662, 51000)); }

Bytes concat(Bytes head, const Bytes& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}
// The type goes in high byte first: 0x86DD becomes 0x86, 0xDD. The header is 14 bytes long.
Bytes ethernet(std::uint16_t type, const Bytes& body) {
  Bytes head{2, 0, 0, 0, 0, 1, 2, 0, 0, 0, 0, 2, static_cast<std::uint8_t>(type >> 8), static_cast<std::uint8_t>(type)};
  return concat(head, body);
}
// Meant for sizes up to the present one; a larger size would append zeros instead.
Bytes cut(Bytes bytes, std::size_t size) {
  bytes.resize(size);
  return bytes;
}

struct FrameCase {
  const char* what;
  Link link;
  Bytes frame;
  FrameKind kind;
  // Compared for Tcp rows only, so the rows of other kinds leave it at its default.
  bool v6 = false;
};

TEST(FrameHeaders, ReadsEachLinkAndRefusesWhatIsCutOrNotTcp) {
  Bytes fragment = ipv4();
  // The fragment offset stays 0, so this first fragment still has its whole TCP header, and yet it
  // must come out as Other.
  fragment[6] = 0x20;  // more fragments follow
  Bytes hopByHop = ipv6();
  hopByHop[6] = 0;  // a hop-by-hop header of eight bytes before the TCP header
  // The low byte of the IPv6 payload length: 20 + 10 = 30 becomes 38, to cover the eight bytes
  // inserted next. Without this the last eight payload bytes would lie past the stated length.
  hopByHop[5] = static_cast<std::uint8_t>(hopByHop[5] + 8);
  // Next header 6 (TCP), length 0 for eight bytes in all, then a padding option that fills the
  // rest. It goes in at 40, right behind the fixed IPv6 header.
  hopByHop.insert(hopByHop.begin() + 40, {6, 0, 1, 4, 0, 0, 0, 0});
  Bytes shortHeader = ipv4();
  // Version 4 with a header length of 4 words, 16 bytes, where 20 is the least.
  shortHeader[0] = 0x44;  // a header length below the minimum
  Bytes tcpTooLong = ipv4();
  tcpTooLong[20 + 12] = 0xF0;  // a TCP header of 60 bytes in a segment of 30
  const Bytes udp = (Tins::IP("10.0.0.5", "10.0.0.9") / Tins::UDP(53, 5353)).serialize();

  // Most cut rows stop one byte short of a header, such as 13 of 14 for Ethernet or 39 of 40 for
  // IPv6. Other means a frame that is not a whole TCP segment but is not broken either; an empty
  // raw IP frame counts as that too.
  const FrameCase cases[] = {
      {"Ethernet", Link::Ethernet, ethernet(0x0800, ipv4()), FrameKind::Tcp},
      {"Ethernet padded past the IP total length", Link::Ethernet, concat(ethernet(0x0800, ipv4()), Bytes(12, 0)),
       FrameKind::Tcp},
      {"IPv6", Link::Ethernet, ethernet(0x86DD, ipv6()), FrameKind::Tcp, true},
      {"IPv6 behind a hop-by-hop header", Link::Ethernet, ethernet(0x86DD, hopByHop), FrameKind::Tcp, true},
      {"802.1Q tag", Link::Ethernet, ethernet(0x8100, concat({0, 7, 0x08, 0x00}, ipv4())), FrameKind::Tcp},
      {"Linux cooked", Link::LinuxCooked, concat({0, 0, 0, 1, 0, 6, 2, 0, 0, 0, 0, 1, 0, 0, 0x08, 0x00}, ipv4()),
       FrameKind::Tcp},
      {"loopback", Link::Loopback, concat({2, 0, 0, 0}, ipv4()), FrameKind::Tcp},
      {"loopback IPv6", Link::Loopback, concat({30, 0, 0, 0}, ipv6()), FrameKind::Tcp, true},
      {"raw IP", Link::RawIp, ipv4(), FrameKind::Tcp},
      {"raw IPv6", Link::RawIp, ipv6(), FrameKind::Tcp, true},
      {"a fragment", Link::Ethernet, ethernet(0x0800, fragment), FrameKind::Other},
      {"UDP", Link::Ethernet, ethernet(0x0800, udp), FrameKind::Other},
      {"ARP", Link::Ethernet, ethernet(0x0806, Bytes(28, 1)), FrameKind::Other},
      {"empty raw IP", Link::RawIp, {}, FrameKind::Other},
      {"Ethernet header cut", Link::Ethernet, Bytes(13, 0), FrameKind::Malformed},
      {"802.1Q tag cut", Link::Ethernet, cut(ethernet(0x8100, {0, 7, 0x08}), 17), FrameKind::Malformed},
      {"IP header cut", Link::Ethernet, cut(ethernet(0x0800, ipv4()), 14 + 19), FrameKind::Malformed},
      {"IP header length too small", Link::RawIp, shortHeader, FrameKind::Malformed},
      {"TCP header cut", Link::RawIp, cut(ipv4(), 20 + 19), FrameKind::Malformed},
      {"TCP header longer than the segment", Link::RawIp, tcpTooLong, FrameKind::Malformed},
      {"IPv6 header cut", Link::RawIp, cut(ipv6(), 39), FrameKind::Malformed},
      {"IPv6 extension header cut", Link::RawIp, cut(hopByHop, 44), FrameKind::Malformed},
      {"Linux cooked header cut", Link::LinuxCooked, Bytes(15, 0), FrameKind::Malformed},
      {"loopback header cut", Link::Loopback, Bytes(3, 0), FrameKind::Malformed},
  };
  for (const FrameCase& c : cases) {
    SCOPED_TRACE(c.what);
    TcpSegment segment;
    // Stops at the first wrong kind, since the fields compared below would then mean nothing.
    ASSERT_EQ(readFrame(c.link, c.frame, segment), c.kind);
    if (c.kind != FrameKind::Tcp) continue;
    EXPECT_EQ(segment.v6, c.v6);
    EXPECT_EQ(std::string(segment.payload.begin(), segment.payload.end()), kPayload);
    EXPECT_EQ(segment.from.port, 51000);
    EXPECT_EQ(segment.to.port, 4662);
    const TcpEndpoint from = segment.from;
    // The twelve bytes not listed are zero: an IPv4 address takes the first four of the sixteen
    // bytes.
    const std::array<std::uint8_t, 16> v4{10, 0, 0, 9};
    const std::array<std::uint8_t, 16> v6{0xFD, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9};
    EXPECT_EQ(from.address, c.v6 ? v6 : v4);
  }

  // The numbers and flags of the TCP header.
  TcpSegment segment;
  // A handwritten IPv4 header with total length 40, 20 for itself and 20 for tcp(). The 0x40 is
  // the don't-fragment bit, which does not make it a fragment, and the header checksum is left 0.
  const Bytes frame = concat(Bytes{0x45, 0, 0, 40, 0, 0, 0x40, 0, 64, 6, 0, 0, 10, 0, 0, 9, 10, 0, 0, 5}, tcp());
  ASSERT_EQ(readFrame(Link::RawIp, frame, segment), FrameKind::Tcp);
  EXPECT_EQ(segment.seq, 0xFFFFFFF0u);
  EXPECT_EQ(segment.ack, 77u);
  // 0x08 is PSH, the other flag that tcp() sets.
  EXPECT_EQ(segment.flags, kTcpAck | 0x08);
  EXPECT_TRUE(segment.payload.empty());
}

}  // namespace
}  // namespace quorvex::ed2k
