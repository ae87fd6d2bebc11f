// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// The capture reader's TCP follower and frame header reader. Two forms of input, by the first
// byte's low bit:
//
//   0: client ISN (4) | server ISN (4) | segments, each: head (1) | offset (2, little-endian) |
//      length (1) | payload (length bytes)
//   1: link (1) | frames, each: length (2, little-endian) | frame bytes
//
// In the first form the head's bit 7 is the side that sends, bit 6 picks one of two connections,
// bits 0-4 are the TCP flags FIN, SYN, RST, PSH and ACK, and bit 5 lets six minutes pass first
// (connections go idle); the offset counts from the sender's ISN + 1, as a signed number, so
// segments land behind, on and ahead of what was delivered, across the sequence wrap where the
// ISN is near it. The segments go to the follower and to libtins' stream follower, and both must
// deliver the same bytes on each connection and end it on the same segment, for the same
// reason; the follower tells a differing copy only where two copies a direction was sent
// disagree, and always where one of two bytes or more disagrees with what was delivered. In the second form arbitrary
// frames go through the header reader into the follower: nothing may be read outside a frame, every payload lies within
// its frame, and each connection gets data only before its one end.
#include <tins/ethernetII.h>
#include <tins/ip.h>
#include <tins/packet.h>
#include <tins/rawpdu.h>
#include <tins/tcp.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/frame_headers.h"
#include "capture/tcp_follower.h"
#include "follower_record.h"

namespace {

using quorvex::ed2k::FrameKind;
using quorvex::ed2k::Link;
using quorvex::ed2k::Side;
using quorvex::ed2k::TcpEndpoint;
using quorvex::ed2k::TcpFollower;
using quorvex::ed2k::TcpSegment;
using End = TcpFollower::End;
using quorvex::ed2k::test::Copies;
using quorvex::ed2k::test::FollowedConnection;
using quorvex::ed2k::test::LibtinsRecord;
using quorvex::ed2k::test::Recorder;

[[noreturn]] void broken(const char* what) {
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

std::uint32_t little(const std::uint8_t* p, int size) {
  std::uint32_t value = 0;
  for (int i = 0; i < size; ++i) value |= static_cast<std::uint32_t>(p[i]) << (8 * i);
  return value;
}

constexpr std::int64_t kSixMinutes = 360'000'000;

void againstLibtins(const std::uint8_t* data, std::size_t size) {
  if (size < 8) return;
  const std::uint32_t isn[2] = {little(data, 4), little(data + 4, 4)};
  std::deque<FollowedConnection> ours, theirs;
  std::size_t fed = 0, ourEnds = 0;
  TcpFollower follower([&](bool, const TcpEndpoint&, const TcpEndpoint&) {
    return std::make_unique<Recorder>(ours.emplace_back(), fed, ourEnds);
  });
  Tins::TCPIP::StreamFollower reference;
  const LibtinsRecord record(reference, theirs, fed);
  // The copies each of our connections was sent while followed, by the follower's side. By client
  // port: the latest connection, which side opened it (the follower's client), where each of its
  // sides numbers its bytes from (one past its SYN; the other side's, until its own SYN, what the
  // opening SYN acknowledged) and whether the other side's numbering is fixed yet.
  std::deque<std::array<Copies, 2>> copies;
  struct Port {
    std::optional<std::size_t> latest;
    int opener = 0;
    std::uint32_t base[2] = {0, 0};
    bool answererNumbered = false;
  } ports[2];
  const auto followed = [&](const Port& p) {
    return p.latest && (!ours[*p.latest].end || ours[*p.latest].endedAt == fed);
  };

  std::int64_t time = 1'000'000;
  for (std::size_t at = 0; at + 4 <= size;) {
    const std::uint8_t head = data[at];
    const auto offset = static_cast<std::int16_t>(little(data + at + 1, 2));
    const std::size_t length = data[at + 3];
    at += 4;
    if (at + length > size) break;
    const std::span<const std::uint8_t> bytes(data + at, length);
    at += length;

    const int side = head >> 7;
    const std::uint16_t clientPort = (head & 0x40) != 0 ? 5001 : 5000;
    const int port = clientPort - 5000;
    // Three things are left out where the followers differ on purpose: a SYN with PSH (libtins'
    // opens on a segment of SYN alone, this one on any SYN without ACK, RST or FIN, an ECN SYN
    // too, which PSH alone would tell apart); bytes on a SYN (libtins takes them to begin at the
    // SYN's own number and drops the first); and bytes that the side which did not open the
    // connection sends before its first SYN, FIN or RST (when its SYN comes, libtins leaves what
    // it holds where the guessed numbering put it until its scan comes round to it; this follower
    // places it anew).
    auto flags = static_cast<std::uint8_t>(head & 0x1F);
    const bool syn = (flags & quorvex::ed2k::kTcpSyn) != 0;
    if (syn) flags &= static_cast<std::uint8_t>(~0x08);
    Port& p = ports[port];
    const bool unnumbered = p.latest && !ours[*p.latest].end && side != p.opener && !p.answererNumbered;
    const auto payload = syn || unnumbered ? bytes.first(0) : bytes;
    time += (head & 0x20) != 0 ? kSixMinutes : 1000;
    const std::uint32_t seq = isn[side] + 1 + static_cast<std::uint32_t>(static_cast<std::int32_t>(offset));
    const std::uint32_t ack = (flags & quorvex::ed2k::kTcpAck) != 0 ? isn[1 - side] + 1 : 0;

    TcpSegment segment;
    const TcpEndpoint client{{10, 0, 0, 1}, clientPort};
    const TcpEndpoint server{{10, 0, 0, 2}, 4662};
    segment.from = side == 0 ? client : server;
    segment.to = side == 0 ? server : client;
    segment.seq = seq;
    segment.ack = ack;
    segment.flags = flags;
    segment.payload = payload;
    ++fed;
    const std::size_t opened = ours.size();
    follower.segment(segment, time);
    copies.resize(ours.size());
    if (ours.size() != opened) {
      p.latest = opened;
      p.opener = side;
      p.base[0] = seq + 1;
      p.base[1] = ack;
      p.answererNumbered = false;
    } else if (followed(p)) {
      const int by = side == p.opener ? 0 : 1;  // the follower's side
      if (!payload.empty()) {
        // Placed as the follower places a segment: by where it ends.
        const auto ahead = static_cast<std::uint32_t>(seq + payload.size() - p.base[by]);
        const std::int64_t end =
            ahead <= 0x80000000u ? std::int64_t{ahead} : std::int64_t{ahead} - (std::int64_t{1} << 32);
        copies[*p.latest][by].add(end - static_cast<std::int64_t>(payload.size()),
                                  std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()));
      }
      if (by == 1 && !p.answererNumbered &&
          (flags & (quorvex::ed2k::kTcpSyn | quorvex::ed2k::kTcpFin | quorvex::ed2k::kTcpRst)) != 0) {
        p.answererNumbered = true;
        if ((flags & (quorvex::ed2k::kTcpFin | quorvex::ed2k::kTcpRst)) == 0) p.base[1] = seq + 1;
      }
    }

    Tins::TCP tcp(side == 0 ? 4662 : clientPort, side == 0 ? clientPort : 4662);
    tcp.flags(static_cast<Tins::small_uint<12>>(flags));
    tcp.seq(seq);
    tcp.ack_seq(ack);
    Tins::EthernetII frame =
        Tins::EthernetII() / Tins::IP(side == 0 ? "10.0.0.2" : "10.0.0.1", side == 0 ? "10.0.0.1" : "10.0.0.2") / tcp;
    if (!payload.empty()) frame /= Tins::RawPDU(payload.data(), static_cast<std::uint32_t>(payload.size()));
    Tins::Packet packet(frame, Tins::Timestamp(std::chrono::microseconds(time)));
    reference.process_packet(packet);
  }
  if (ours.size() != theirs.size()) broken("a different number of connections from libtins'");
  for (std::size_t c = 0; c < ours.size(); ++c) {
    if (ours[c].bytes[0] != theirs[c].bytes[0]) broken("the client's bytes differ from libtins'");
    if (ours[c].bytes[1] != theirs[c].bytes[1]) broken("the server's bytes differ from libtins'");
    if (ours[c].end != theirs[c].end) broken("a connection ends otherwise than in libtins");
    if (ours[c].endedAt != theirs[c].endedAt || ours[c].endOrder != theirs[c].endOrder)
      broken("a connection ends at another segment than in libtins");
  }
  follower.finishAll();
  for (std::size_t c = 0; c < ours.size(); ++c) {
    const FollowedConnection& seen = ours[c];
    if (!seen.end) broken("a connection left without an end");
    if (!seen.misuse.empty()) broken(seen.misuse.c_str());
    for (int side = 0; side < 2; ++side) {
      const bool told = !seen.differs[side].empty();
      if (told && !copies[c][side].disagree()) broken("a difference told between copies that agree");
      if (!told && copies[c][side].differFrom(seen.bytes[side]))
        broken("a copy that differs from the delivered bytes not told");
    }
  }
}

// Arbitrary frames, each in a heap block of exactly its size.
void frames(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return;
  const auto link = static_cast<Link>(data[0] % 4);
  std::deque<FollowedConnection> seen;
  std::size_t fed = 0, ends = 0;
  TcpFollower follower([&](bool, const TcpEndpoint&,
                           const TcpEndpoint&) { return std::make_unique<Recorder>(seen.emplace_back(), fed, ends); },
                       TcpFollower::Limits{16, 4096, kSixMinutes / 2, 64 * 1024});
  std::int64_t time = 0;
  for (std::size_t at = 1; at + 2 <= size;) {
    const std::size_t length = std::min<std::size_t>(little(data + at, 2), size - at - 2);
    at += 2;
    const std::vector<std::uint8_t> frame(data + at, data + at + length);
    at += length;
    TcpSegment segment;
    time += length % 7 == 0 ? kSixMinutes : 1000;
    if (readFrame(link, frame, segment) != FrameKind::Tcp) continue;
    if (segment.payload.data() < frame.data() ||
        segment.payload.data() + segment.payload.size() > frame.data() + frame.size())
      broken("a payload outside its frame");
    ++fed;
    follower.segment(segment, time);
  }
  follower.finishAll();
  for (const FollowedConnection& s : seen) {
    if (!s.end) broken("a connection left without an end");
    if (!s.misuse.empty()) broken(s.misuse.c_str());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  if ((data[0] & 1) == 0) {
    againstLibtins(data + 1, size - 1);
  } else {
    frames(data + 1, size - 1);
  }
  return 0;
}
