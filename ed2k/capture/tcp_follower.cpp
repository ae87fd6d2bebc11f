// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT

#include "capture/tcp_follower.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <random>
#include <tuple>
#include <utility>

namespace quorvex::ed2k {

namespace {

// Where sequence number `a` lies from `b`: -1 before it, 0 on it, 1 after it, within half the
// number space (RFC 1982; exactly half-way counts as after).
int compare(std::uint32_t a, std::uint32_t b) noexcept {
  if (a == b) return 0;
  if (a < b) return b - a < 0x80000000u ? -1 : 1;
  return a - b > 0x80000000u ? -1 : 1;
}

std::size_t index(Side side) noexcept { return static_cast<std::size_t>(side); }

}  // namespace

std::size_t TcpFollower::KeyHash::operator()(const Key& key) const noexcept {
  std::uint64_t hash = seed ^ (key.v6 ? 0x6A09E667F3BCC909ULL : 0);
  const auto mix = [&hash](std::uint64_t value) {
    hash = (hash ^ value) * 0x9E3779B97F4A7C15ULL;
    hash ^= hash >> 29;
  };
  for (const TcpEndpoint* end : {&key.low, &key.high}) {
    std::uint64_t words[2];
    std::memcpy(words, end->address.data(), sizeof words);
    mix(words[0]);
    if (key.v6) mix(words[1]);
  }
  mix(static_cast<std::uint64_t>(key.low.port) << 16 | key.high.port);
  return static_cast<std::size_t>(hash);
}

TcpFollower::TcpFollower(Opener open) : TcpFollower(std::move(open), Limits{}) {}

TcpFollower::TcpFollower(Opener open, Limits limits) : open_(std::move(open)), limits_(limits) {}

TcpFollower::~TcpFollower() = default;

std::uint64_t TcpFollower::seed() {
  try {
    std::random_device device;
    return static_cast<std::uint64_t>(device()) << 32 | device();
  } catch (const std::exception&) {
    // No entropy source: the clock is less of a secret, but still not one a capture can know.
    return static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  }
}

TcpFollower::Key TcpFollower::keyOf(const TcpSegment& segment) noexcept {
  Key key;
  key.v6 = segment.v6;
  const bool fromLow = segment.from <= segment.to;
  key.low = fromLow ? segment.from : segment.to;
  key.high = fromLow ? segment.to : segment.from;
  return key;
}

// The state of one direction after a segment it sent; its bytes begin one past its SYN's number.
void TcpFollower::advance(Direction& direction, std::uint8_t flags, std::uint32_t seq) noexcept {
  if ((flags & kTcpFin) != 0) {
    direction.state = State::FinSent;
  } else if ((flags & kTcpRst) != 0) {
    direction.state = State::RstSent;
  } else if (direction.state == State::Unknown && (flags & kTcpSyn) != 0) {
    direction.state = State::Synchronized;
    direction.next = seq + 1;
  }
}

bool TcpFollower::finished(const Connection& connection) noexcept {
  const State client = connection.directions[0].state;
  const State server = connection.directions[1].state;
  if (client == State::RstSent || server == State::RstSent) return true;
  return client == State::FinSent && server == State::FinSent;
}

void TcpFollower::accept(Connection& connection, Side side, std::uint32_t seq, std::span<const std::uint8_t> bytes) {
  Direction& direction = connection.directions[index(side)];
  const auto end = static_cast<std::uint32_t>(seq + bytes.size());
  if (compare(end, direction.next) < 0) return;  // all of it delivered already
  if (compare(seq, direction.next) < 0) {
    bytes = bytes.subspan(direction.next - seq);
    seq = direction.next;
  }
  auto& held = direction.held;
  if (seq == direction.next && !holds(direction, seq)) {
    // In order: straight from the frame, and then whatever it lets go of.
    if (!bytes.empty()) connection.stream->data(side, bytes);
    direction.next += static_cast<std::uint32_t>(bytes.size());
    if (!held.empty()) release(connection, side, after(direction, seq));
    return;
  }
  hold(direction, seq, bytes);
  const auto at = std::lower_bound(held.begin(), held.end(), direction.next, before);
  if (at != held.end() && at->seq == direction.next) {
    release(connection, side, static_cast<std::size_t>(at - held.begin()));
  }
}

bool TcpFollower::before(const Held& held, std::uint32_t seq) noexcept { return held.seq < seq; }

bool TcpFollower::holds(const Direction& direction, std::uint32_t seq) noexcept {
  if (direction.held.empty()) return false;
  const auto at = std::lower_bound(direction.held.begin(), direction.held.end(), seq, before);
  return at != direction.held.end() && at->seq == seq;
}

std::size_t TcpFollower::after(const Direction& direction, std::uint32_t seq) noexcept {
  const auto at = std::upper_bound(direction.held.begin(), direction.held.end(), seq,
                                   [](std::uint32_t value, const Held& held) { return value < held.seq; });
  return static_cast<std::size_t>(at - direction.held.begin());
}

std::size_t TcpFollower::hold(Direction& direction, std::uint32_t seq, std::span<const std::uint8_t> bytes) {
  auto& held = direction.held;
  const auto at = std::lower_bound(held.begin(), held.end(), seq, before);
  const auto position = static_cast<std::size_t>(at - held.begin());
  if (at != held.end() && at->seq == seq) {
    if (bytes.size() > at->bytes.size()) {
      direction.heldBytes += bytes.size() - at->bytes.size();
      at->bytes.assign(bytes.begin(), bytes.end());
    }
    return position;
  }
  held.insert(at, Held{seq, std::vector<std::uint8_t>(bytes.begin(), bytes.end())});
  direction.heldBytes += bytes.size();
  return position;
}

// From the held segment at `from` on, in the order of their numbers (the lowest after the
// highest): delivers the one that begins on the next expected byte, trims those that begin
// before it to begin on it (the longer of two that then begin there stays), drops those that
// end before it, and stops at the first that begins after it.
void TcpFollower::release(Connection& connection, Side side, std::size_t from) {
  Direction& direction = connection.directions[index(side)];
  auto& held = direction.held;
  std::size_t at = from;
  const auto dropAt = [&] {
    direction.heldBytes -= held[at].bytes.size();
    held.erase(held.begin() + static_cast<std::ptrdiff_t>(at));
    if (at == held.size()) at = 0;
  };
  if (at >= held.size()) at = 0;
  while (at < held.size()) {
    const int where = compare(held[at].seq, direction.next);
    if (where > 0) break;
    if (where == 0) {
      if (!held[at].bytes.empty()) connection.stream->data(side, held[at].bytes);
      direction.next += static_cast<std::uint32_t>(held[at].bytes.size());
      dropAt();
      continue;
    }
    const std::uint32_t behind = direction.next - held[at].seq;
    if (held[at].bytes.size() > behind) {
      const std::vector<std::uint8_t> rest(held[at].bytes.begin() + behind, held[at].bytes.end());
      const bool fresh = !holds(direction, direction.next);
      const std::size_t placed = hold(direction, direction.next, rest);
      if (fresh && placed <= at) ++at;
    }
    dropAt();
  }
}

void TcpFollower::segment(const TcpSegment& segment, std::int64_t time) {
  const Key key = keyOf(segment);
  auto at = connections_.find(key);
  if (at == connections_.end()) {
    // A connection's first segment: SYN without ACK, RST or FIN (ECN's ECE and CWR may be set).
    if ((segment.flags & (kTcpSyn | kTcpAck | kTcpRst | kTcpFin)) != kTcpSyn) {
      if (lastSweep_ + limits_.keepAlive <= time) sweep(time);
      return;
    }
    std::unique_ptr<Stream> stream = open_(segment.v6, segment.from, segment.to);
    Connection connection;
    connection.server = segment.to;
    connection.order = ++opened_;
    connection.directions[index(Side::Client)].next = segment.seq;
    connection.directions[index(Side::Server)].next = segment.ack;
    connection.stream = std::move(stream);
    at = connections_.emplace(key, std::move(connection)).first;
  }
  Connection& connection = at->second;
  connection.lastSeen = time;
  const Side side = segment.to == connection.server ? Side::Client : Side::Server;
  advance(connection.directions[index(side)], segment.flags, segment.seq);
  // The bytes a SYN carries come after the number the SYN itself takes.
  const std::uint32_t first = segment.seq + ((segment.flags & kTcpSyn) != 0 ? 1 : 0);
  if (!segment.payload.empty()) accept(connection, side, first, segment.payload);
  const Direction& client = connection.directions[index(Side::Client)];
  const Direction& server = connection.directions[index(Side::Server)];
  if (finished(connection)) {
    end(at, End::Closed);
  } else if (client.held.size() + server.held.size() > limits_.heldSegments ||
             client.heldBytes + server.heldBytes > limits_.heldBytes) {
    end(at, End::Held);
  }
  if (lastSweep_ + limits_.keepAlive <= time) sweep(time);
}

void TcpFollower::end(Table::iterator at, End how) {
  std::unique_ptr<Stream> stream = std::move(at->second.stream);
  connections_.erase(at);
  stream->end(how);
}

void TcpFollower::sweep(std::int64_t now) {
  std::vector<Table::iterator> idle;
  for (auto at = connections_.begin(); at != connections_.end(); ++at) {
    if (at->second.lastSeen + limits_.keepAlive <= now) idle.push_back(at);
  }
  // By address first, then by port.
  std::sort(idle.begin(), idle.end(), [](Table::iterator a, Table::iterator b) {
    const Key& x = a->first;
    const Key& y = b->first;
    return std::tie(x.low.address, x.high.address, x.low.port, x.high.port, x.v6) <
           std::tie(y.low.address, y.high.address, y.low.port, y.high.port, y.v6);
  });
  for (const auto at : idle) end(at, End::Idle);
  lastSweep_ = now;
}

void TcpFollower::finishAll() {
  std::vector<Table::iterator> left;
  left.reserve(connections_.size());
  for (auto at = connections_.begin(); at != connections_.end(); ++at) left.push_back(at);
  std::sort(left.begin(), left.end(),
            [](Table::iterator a, Table::iterator b) { return a->second.order < b->second.order; });
  for (const auto at : left) end(at, End::Finished);
}

}  // namespace quorvex::ed2k
