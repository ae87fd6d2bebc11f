// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// The TCP follower on hand-made orders of segments (which copy of overlapping bytes wins, sequence
// numbers that wrap, holes that never fill, how connections begin and end), and beside libtins'
// stream follower on random ones: the same bytes in each direction, and the same packet ending each
// connection.
#include "capture/tcp_follower.h"

#include <gtest/gtest.h>
#include <tins/ethernetII.h>
#include <tins/ip.h>
#include <tins/ipv6.h>
#include <tins/packet.h>
#include <tins/rawpdu.h>
#include <tins/tcp.h>
#include <tins/tcp_ip/stream_follower.h>

#include <array>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "capture/frame_headers.h"
#include "follower_record.h"

namespace quorvex::ed2k {
namespace {

using Bytes = std::vector<std::uint8_t>;
using End = TcpFollower::End;

using test::FollowedConnection;

// A follower whose connections record what they get, in the order they began.
class Follow {
 public:
  explicit Follow(TcpFollower::Limits limits = {})
      : follower_(
            [this](bool, const TcpEndpoint&, const TcpEndpoint&) {
              return std::make_unique<test::Recorder>(seen_.emplace_back(), fed_, ends_);
            },
            limits) {}
  void operator()(const TcpSegment& segment, std::int64_t time = 0) {
    ++fed_;
    follower_.segment(segment, time);
  }
  Follow(const Follow&) = delete;
  Follow& operator=(const Follow&) = delete;
  ~Follow() {
    for (const FollowedConnection& connection : seen_) EXPECT_EQ(connection.misuse, "");
  }
  void finishAll() { follower_.finishAll(); }
  const std::deque<FollowedConnection>& seen() const { return seen_; }

 private:
  std::deque<FollowedConnection> seen_;
  std::size_t fed_ = 0;
  std::size_t ends_ = 0;
  TcpFollower follower_;
};

constexpr std::uint8_t kPsh = 0x08;

// One connection, 10.0.0.1:5000 to 10.0.0.2:4662; offsets count payload bytes of each side.
struct Connection {
  std::uint32_t isn[2] = {1000, 700000};
  std::uint16_t clientPort = 5000;

  TcpSegment segment(Side from, std::uint32_t seq, std::uint8_t flags, std::span<const std::uint8_t> payload) const {
    TcpSegment s;
    TcpEndpoint client{{10, 0, 0, 1}, clientPort};
    TcpEndpoint server{{10, 0, 0, 2}, 4662};
    s.from = from == Side::Client ? client : server;
    s.to = from == Side::Client ? server : client;
    s.seq = seq;
    s.ack = (flags & kTcpAck) != 0 ? isn[from == Side::Client ? 1 : 0] + 1 : 0;
    s.flags = flags;
    s.payload = payload;
    return s;
  }
  TcpSegment syn() const { return segment(Side::Client, isn[0], kTcpSyn, {}); }
  TcpSegment synAck() const { return segment(Side::Server, isn[1], kTcpSyn | kTcpAck, {}); }
  TcpSegment ack() const { return segment(Side::Client, isn[0] + 1, kTcpAck, {}); }
  TcpSegment data(Side from, std::uint32_t offset, std::span<const std::uint8_t> bytes) const {
    return segment(from, isn[static_cast<int>(from)] + 1 + offset, kTcpAck | kPsh, bytes);
  }
  TcpSegment fin(Side from, std::uint32_t offset, std::span<const std::uint8_t> bytes = {}) const {
    return segment(from, isn[static_cast<int>(from)] + 1 + offset, kTcpFin | kTcpAck, bytes);
  }
  void open(Follow& follow) const {
    follow(syn());
    follow(synAck());
    follow(ack());
  }
};

std::span<const std::uint8_t> bytesOf(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

struct Piece {
  std::uint32_t offset;
  std::string text;
};

// What one connection delivers of the client's `pieces`, sent in that order, and how it ended.
FollowedConnection followPieces(const Connection& connection, const std::vector<Piece>& pieces,
                                TcpFollower::Limits limits = {}) {
  Follow follow(limits);
  connection.open(follow);
  for (const Piece& piece : pieces) follow(connection.data(Side::Client, piece.offset, bytesOf(piece.text)));
  follow.finishAll();
  EXPECT_EQ(follow.seen().size(), 1u);
  return follow.seen().empty() ? FollowedConnection{} : follow.seen()[0];
}

struct CopyCase {
  const char* what;
  std::vector<Piece> pieces;  // the client's segments, in the order they arrive
  const char* delivered;
  std::vector<std::uint64_t> differs;  // where the copies dropped with other bytes differ
};

TEST(TcpFollower, WhichCopyOfOverlappingBytesWinsEvenAcrossTheWrap) {
  const CopyCase cases[] = {
      {"a retransmission of delivered bytes is dropped, its new part kept",
       {{0, "abcdef"}, {2, "XYZW"}, {4, "XYZW"}},
       "abcdefZW",
       {2, 4}},
      {"a held segment loses what the in-order one brings", {{4, "EFGH"}, {0, "abcdef"}}, "abcdefGH", {4}},
      {"of two held at one number the longer stays", {{3, "XY"}, {3, "defg"}, {0, "abc"}}, "abcdefg", {3}},
      {"... whichever came first", {{3, "defg"}, {3, "XY"}, {0, "abc"}}, "abcdefg", {3}},
      {"... and the first on a tie", {{3, "de"}, {3, "XY"}, {0, "abc"}}, "abcde", {3}},
      {"held segments overlapping each other", {{2, "CDEFGH"}, {4, "efghij"}, {0, "abc"}}, "abcDEFGHij", {2, 4}},
      {"two held ones trimmed to the same byte: the longer wins",
       {{1, "BCDEF"}, {2, "cdefghi"}, {0, "abcd"}},
       "abcdefghi",
       {1}},
      {"... and a copy that differs is told once, however often it is trimmed",
       {{2, "CDEF"}, {3, "defgh"}, {0, "abc"}},
       "abcdefgh",
       {2}},
      {"out of order, a gap filled last", {{8, "ijkl"}, {4, "efgh"}, {12, "mn"}, {0, "abcd"}}, "abcdefghijklmn", {}},
      {"one segment covering several held ones",
       {{2, "c"}, {5, "F"}, {9, "J"}, {0, "abcdefghij"}, {10, "k"}},
       "abcdefghijk",
       {5, 9}},
      {"the same bytes again are no difference", {{0, "abcd"}, {0, "abcd"}, {1, "bcde"}, {3, "de"}}, "abcde", {}},
      {"a keep-alive probe's byte is not compared", {{0, "abcd"}, {3, "Z"}}, "abcd", {}},
      {"... one byte further back is", {{0, "abcd"}, {2, "Z"}}, "abcd", {2}},
  };
  // Sequence numbers that wrap inside the first bytes, and ones that do not.
  for (const std::uint32_t isn : {1000u, 0xFFFFFFFAu, 0xFFFFFFFFu}) {
    for (const CopyCase& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", ISN " + std::to_string(isn));
      Connection connection;
      connection.isn[0] = isn;
      const FollowedConnection seen = followPieces(connection, c.pieces);
      EXPECT_EQ(seen.bytes[0], c.delivered);
      EXPECT_EQ(seen.differs[0], c.differs);
      EXPECT_EQ(seen.end, End::Finished);
    }
  }
}

// Retransmissions are compared with the last bytes delivered, as many as Limits::retained, kept in
// a ring: what is older is no longer compared.
TEST(TcpFollower, ComparesRetransmissionsWithTheBytesStillKept) {
  const CopyCase cases[] = {
      {"only the kept bytes are compared", {{0, "abcdefgh"}, {0, "ABCDEFGh"}}, "abcdefgh", {4}},
      {"... none at all of a copy older than them", {{0, "abcdefgh"}, {1, "BCD"}}, "abcdefgh", {}},
      {"across the ring's end", {{0, "ab"}, {2, "cd"}, {4, "ef"}, {6, "g"}, {3, "defG"}}, "abcdefg", {6}},
      {"... and a segment longer than the ring", {{0, "abcdefghij"}, {5, "fghiJ"}, {6, "gHij"}}, "abcdefghij", {9, 7}},
  };
  for (const CopyCase& c : cases) {
    SCOPED_TRACE(c.what);
    const FollowedConnection seen =
        followPieces(Connection{}, c.pieces, TcpFollower::Limits{512, 1 << 20, 300'000'000, 4});
    EXPECT_EQ(seen.bytes[0], c.delivered);
    EXPECT_EQ(seen.differs[0], c.differs);
  }
}

TEST(TcpFollower, AHoleThatNeverFillsHoldsTheRestUntilTheLimitsDropTheConnection) {
  const Connection connection;
  const std::string before = "abc", after = "fgh";
  {
    Follow follow;
    connection.open(follow);
    follow(connection.data(Side::Client, 0, bytesOf(before)));
    follow(connection.data(Side::Client, 5, bytesOf(after)));
    follow(connection.fin(Side::Client, 8));
    follow(connection.fin(Side::Server, 0));
    ASSERT_EQ(follow.seen().size(), 1u);
    EXPECT_EQ(follow.seen()[0].bytes[0], "abc");
    EXPECT_EQ(follow.seen()[0].end, End::Closed);
  }
  // Three held segments where two may be held, and bytes over the limit in one segment: dropped
  // at once, and later segments of the connection open nothing.
  const std::string one = "x";
  const std::string big(64, 'y');
  for (const bool count : {true, false}) {
    Follow follow(TcpFollower::Limits{2, 32, 300'000'000, 64 * 1024});
    connection.open(follow);
    follow(connection.data(Side::Client, 0, bytesOf(before)));
    if (count) {
      for (std::uint32_t at : {10u, 20u, 30u}) follow(connection.data(Side::Client, at, bytesOf(one)));
    } else {
      follow(connection.data(Side::Server, 10, bytesOf(big)));
    }
    const std::size_t fed = count ? 7 : 5;
    follow(connection.data(Side::Client, 3, bytesOf(after)));
    ASSERT_EQ(follow.seen().size(), 1u);
    EXPECT_EQ(follow.seen()[0].end, End::Held);
    EXPECT_EQ(follow.seen()[0].endedAt, fed);
    EXPECT_EQ(follow.seen()[0].bytes[0], "abc");
  }
}

TEST(TcpFollower, ConnectionsEndOnBothFinsOnAResetWhenIdleOrWithTheCapture) {
  const std::string hello = "hello", bye = "bye";
  struct Ending {
    const char* what;
    std::vector<std::string> steps;  // "c" client data, "C" client FIN with data, "S" server FIN, "R" server RST
    std::optional<End> end;
    std::size_t endedAt;  // segments fed, the three of the handshake included
  };
  const Ending endings[] = {
      {"both FINs, the last with bytes", {"c", "S", "C"}, End::Closed, 6},
      {"one FIN leaves it open", {"c", "C"}, std::nullopt, 0},
      {"a reset ends it at once", {"c", "R"}, End::Closed, 5},
  };
  const Connection connection;
  for (const Ending& e : endings) {
    SCOPED_TRACE(e.what);
    Follow follow;
    connection.open(follow);
    for (const std::string& step : e.steps) {
      if (step == "c") follow(connection.data(Side::Client, 0, bytesOf(hello)));
      if (step == "C") follow(connection.fin(Side::Client, 5, bytesOf(bye)));
      if (step == "S") follow(connection.fin(Side::Server, 0));
      if (step == "R") follow(connection.segment(Side::Server, connection.isn[1] + 1, kTcpRst, {}));
    }
    ASSERT_EQ(follow.seen().size(), 1u);
    EXPECT_EQ(follow.seen()[0].end, e.end);
    if (e.end) {
      EXPECT_EQ(follow.seen()[0].endedAt, e.endedAt);
    }
    EXPECT_EQ(follow.seen()[0].bytes[0], e.steps.back() == "C" ? "hellobye" : "hello");
  }

  // Idle: a segment of another connection five minutes on ends the first, which the segments
  // after that do not reopen; the capture's end ends the second.
  Follow follow;
  connection.open(follow);
  Connection later = connection;
  later.clientPort = 5001;
  const std::int64_t minutes5 = 300'000'000;
  follow(later.syn(), minutes5 - 1);
  follow(later.synAck(), minutes5);
  follow(connection.data(Side::Client, 0, bytesOf(hello)), minutes5);
  follow.finishAll();
  ASSERT_EQ(follow.seen().size(), 2u);
  EXPECT_EQ(follow.seen()[0].end, End::Idle);
  EXPECT_EQ(follow.seen()[0].endedAt, 5u);
  EXPECT_EQ(follow.seen()[0].bytes[0], "");
  EXPECT_EQ(follow.seen()[1].end, End::Finished);
}

TEST(TcpFollower, OpensOnASynAloneWithOrWithoutEcnFlags) {
  const std::string hello = "hello", he = "he";
  struct Opening {
    std::uint8_t flags;
    bool opens;
  };
  const Opening openings[] = {
      {kTcpSyn, true},
      {kTcpSyn | 0x40 | 0x80, true},  // ECE and CWR: a SYN that asks for ECN
      {kTcpSyn | kTcpAck, false},     // the capture began after the SYN
      {kTcpSyn | kTcpFin, false},
      {kTcpSyn | kTcpRst, false},
      {kTcpAck, false},
  };
  for (const Opening& o : openings) {
    SCOPED_TRACE(static_cast<int>(o.flags));
    const Connection connection;
    Follow follow;
    // The SYN's own bytes (as TCP Fast Open sends them) come after its number.
    follow(connection.segment(Side::Client, connection.isn[0], o.flags, bytesOf(he)));
    follow(connection.synAck());
    follow(connection.ack());
    follow(connection.data(Side::Client, 0, bytesOf(hello)));
    follow.finishAll();
    ASSERT_EQ(follow.seen().size(), o.opens ? 1u : 0u);
    if (o.opens) {
      EXPECT_EQ(follow.seen()[0].bytes[0], hello);
    }
  }
}

// The server's numbers are known from its SYN: what it sent before the SYN is held under the number
// the client's SYN acknowledged, and placed anew when the SYN comes.
TEST(TcpFollower, BytesSentBeforeTheSynOfTheirSideAreNumberedFromIt) {
  const Connection connection;
  const std::string ab = "ab", cd = "cd";
  Follow follow;
  follow(connection.syn());
  follow(connection.data(Side::Server, 2, bytesOf(cd)));
  follow(connection.synAck());
  follow(connection.data(Side::Server, 0, bytesOf(ab)));
  follow.finishAll();
  ASSERT_EQ(follow.seen().size(), 1u);
  EXPECT_EQ(follow.seen()[0].bytes[1], "abcd");
}

// Random connections: each side's bytes cut at random, segments repeated, overlapped by copies
// whose bytes differ (in one connection of two), reordered within a window, now and then one lost
// or a reset; ISNs anywhere, near the wrap a third of the time; IPv4 and IPv6. Both followers read
// the same frames.
struct Frame {
  Bytes bytes;
  std::int64_t time;
  std::size_t connection;  // which, in the order they begin
  int side;
  std::int64_t offset;  // of the payload, in the side's stream
  std::string payload;
};

std::vector<Frame> randomCapture(std::mt19937& random, int connections) {
  std::vector<Frame> frames;
  std::vector<std::vector<Frame>> perConnection;
  const auto pick = [&random](std::uint32_t below) {
    return std::uniform_int_distribution<std::uint32_t>(0, below - 1)(random);
  };
  for (int n = 0; n < connections; ++n) {
    const bool v6 = pick(4) == 0;
    const std::string client = v6 ? "fd00::1" : "10.0.0.1";
    const std::string server = v6 ? "fd00::2" : "10.0.0.2";
    const auto clientPort = static_cast<std::uint16_t>(2000 + n);
    std::uint32_t isn[2];
    for (std::uint32_t& i : isn) i = pick(3) == 0 ? 0xFFFFFFFFu - pick(3000) : static_cast<std::uint32_t>(random());
    std::string data[2];
    for (int side = 0; side < 2; ++side) {
      data[side].resize(pick(side == 0 ? 3000 : 1200) + 1);
      for (char& c : data[side]) c = static_cast<char>('a' + pick(26));
    }
    struct Out {
      int side;
      std::uint32_t offset;
      std::string text;
      std::uint16_t flags;
    };
    std::vector<Out> outs;
    for (int side = 0; side < 2; ++side) {
      for (std::uint32_t at = 0; at < data[side].size();) {
        const std::uint32_t size =
            std::min<std::uint32_t>(pick(300) + 1, static_cast<std::uint32_t>(data[side].size()) - at);
        outs.push_back({side, at, data[side].substr(at, size), Tins::TCP::ACK | Tins::TCP::PSH});
        const std::uint32_t noise = pick(10);
        if (noise == 0) outs.push_back(outs.back());  // repeated
        if (noise == 1) outs.pop_back();              // lost: a hole that never fills
        if ((noise == 2 || noise == 3) && n % 2 == 0) {
          // A copy over a stretch around it, its bytes changed.
          const std::uint32_t from = at > 40 ? at - pick(40) : 0;
          const std::uint32_t to =
              std::min<std::uint32_t>(at + size + pick(40), static_cast<std::uint32_t>(data[side].size()));
          std::string copy = data[side].substr(from, to - from);
          for (char& c : copy) c = static_cast<char>(c - 'a' + 'A');
          outs.push_back({side, from, copy, Tins::TCP::ACK | Tins::TCP::PSH});
        }
        at += size;
      }
    }
    // Reordered within a window of six.
    for (std::size_t i = 0; i + 1 < outs.size(); ++i) std::swap(outs[i], outs[std::min(outs.size() - 1, i + pick(6))]);
    if (pick(8) == 0) {
      outs.push_back({1, static_cast<std::uint32_t>(data[1].size()), "", Tins::TCP::RST});
    } else {
      outs.push_back({0, static_cast<std::uint32_t>(data[0].size()), "", Tins::TCP::FIN | Tins::TCP::ACK});
      outs.push_back({1, static_cast<std::uint32_t>(data[1].size()), "", Tins::TCP::FIN | Tins::TCP::ACK});
    }

    std::vector<Frame> packets;
    const auto send = [&](int side, std::uint32_t seq, std::uint16_t flags, const std::string& text) {
      Tins::TCP tcp(side == 0 ? 4662 : clientPort, side == 0 ? clientPort : 4662);
      tcp.flags(static_cast<Tins::small_uint<12>>(flags));
      tcp.seq(seq);
      if ((flags & Tins::TCP::ACK) != 0) tcp.ack_seq(isn[1 - side] + 1);
      const std::string& from = side == 0 ? client : server;
      const std::string& to = side == 0 ? server : client;
      Tins::EthernetII frame;
      if (v6) {
        frame = Tins::EthernetII() / Tins::IPv6(to, from) / tcp;
      } else {
        frame = Tins::EthernetII() / Tins::IP(to, from) / tcp;
      }
      if (!text.empty())
        frame /=
            Tins::RawPDU(reinterpret_cast<const std::uint8_t*>(text.data()), static_cast<std::uint32_t>(text.size()));
      const std::int64_t offset = static_cast<std::int32_t>(seq - isn[side] - 1);
      packets.push_back({frame.serialize(), 0, static_cast<std::size_t>(n), side, offset, text});
    };
    send(0, isn[0], Tins::TCP::SYN, "");
    send(1, isn[1], Tins::TCP::SYN | Tins::TCP::ACK, "");
    send(0, isn[0] + 1, Tins::TCP::ACK, "");
    for (const Out& out : outs) send(out.side, isn[out.side] + 1 + out.offset, out.flags, out.text);
    perConnection.push_back(std::move(packets));
  }
  // Connections interleaved: each step takes the next packet of a random unfinished one.
  std::vector<std::size_t> next(perConnection.size(), 0);
  for (std::int64_t time = 0;; time += 10) {
    std::vector<std::size_t> open;
    for (std::size_t c = 0; c < perConnection.size(); ++c)
      if (next[c] < perConnection[c].size()) open.push_back(c);
    if (open.empty()) break;
    const std::size_t c = open[pick(static_cast<std::uint32_t>(open.size()))];
    frames.push_back(perConnection[c][next[c]++]);
    frames.back().time = time;
  }
  return frames;
}

TEST(TcpFollower, DeliversWhatLibtinsStreamFollowerDeliversOnRandomCaptures) {
  std::mt19937 random(27);
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::vector<Frame> frames = randomCapture(random, 1 + round % 6);

    Follow ours;
    std::deque<FollowedConnection> theirs;
    std::size_t fed = 0;
    Tins::TCPIP::StreamFollower follower;
    const test::LibtinsRecord record(follower, theirs, fed);
    for (const Frame& frame : frames) {
      TcpSegment segment;
      ASSERT_EQ(readFrame(Link::Ethernet, frame.bytes, segment), FrameKind::Tcp);
      ours(segment, frame.time);
      ++fed;  // as the follower under test counts: the segment that ends a connection included
      Tins::Packet packet(Tins::EthernetII(frame.bytes.data(), static_cast<std::uint32_t>(frame.bytes.size())),
                          Tins::Timestamp(std::chrono::microseconds(frame.time)));
      follower.process_packet(packet);
    }
    ASSERT_EQ(ours.seen().size(), theirs.size());
    // The copies each direction was sent while followed: where differences may and must be told.
    // Connections are recorded in the order their SYNs come, each a connection's first frame.
    std::vector<std::array<test::Copies, 2>> copies(theirs.size());
    std::map<std::size_t, std::size_t> recorded;
    for (std::size_t i = 0; i < frames.size(); ++i) {
      const Frame& f = frames[i];
      const std::size_t c = recorded.emplace(f.connection, recorded.size()).first->second;
      ASSERT_LT(c, theirs.size());
      const FollowedConnection& seen = ours.seen()[c];
      if (!f.payload.empty() && (!seen.end || i < seen.endedAt)) copies[c][f.side].add(f.offset, f.payload);
    }
    for (std::size_t c = 0; c < theirs.size(); ++c) {
      SCOPED_TRACE("connection " + std::to_string(c));
      EXPECT_EQ(ours.seen()[c].bytes[0], theirs[c].bytes[0]);
      EXPECT_EQ(ours.seen()[c].bytes[1], theirs[c].bytes[1]);
      EXPECT_EQ(ours.seen()[c].end, theirs[c].end);
      EXPECT_EQ(ours.seen()[c].endedAt, theirs[c].endedAt);
      EXPECT_EQ(ours.seen()[c].misuse, "");
      for (int side = 0; side < 2; ++side) {
        const bool told = !ours.seen()[c].differs[side].empty();
        EXPECT_TRUE(!told || copies[c][side].disagree()) << "a difference told between copies that agree";
        EXPECT_TRUE(told || !copies[c][side].differFrom(ours.seen()[c].bytes[side])) << "a differing copy not told";
      }
    }
  }
}

}  // namespace
}  // namespace quorvex::ed2k
