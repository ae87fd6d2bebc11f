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

// How far sequence number `seq` lies after `next`, negative before it, within half the number
// space (RFC 1982; exactly half-way counts as after).
std::int64_t distance(std::uint32_t next, std::uint32_t seq) noexcept {
  const std::uint32_t ahead = seq - next;
  return ahead <= 0x80000000u ? std::int64_t{ahead} : std::int64_t{ahead} - (std::int64_t{1} << 32);
}

// Where `bytes` first differ from `kept`, bytes.size() where they agree over the shorter.
std::size_t firstDifference(std::span<const std::uint8_t> bytes, std::span<const std::uint8_t> kept) noexcept {
  const std::size_t common = std::min(bytes.size(), kept.size());
  const auto at = std::mismatch(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(common), kept.begin());
  const auto where = static_cast<std::size_t>(at.first - bytes.begin());
  return where < common ? where : bytes.size();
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

void TcpFollower::Delivered::append(std::span<const std::uint8_t> bytes, std::size_t limit) {
  if (limit == 0 || bytes.empty()) return;
  if (bytes.size() >= limit) {
    ring_.assign(bytes.end() - static_cast<std::ptrdiff_t>(limit), bytes.end());
    oldest_ = 0;
    return;
  }
  // Grown as bytes come, so that a connection that carries little keeps little.
  if (ring_.size() < limit) {
    const std::size_t now = std::min(limit - ring_.size(), bytes.size());
    if (ring_.capacity() < ring_.size() + now)
      ring_.reserve(std::min(limit, std::max(2 * ring_.size(), ring_.size() + now)));
    ring_.insert(ring_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(now));
    bytes = bytes.subspan(now);
  }
  while (!bytes.empty()) {
    const std::size_t now = std::min(bytes.size(), ring_.size() - oldest_);
    std::memcpy(ring_.data() + oldest_, bytes.data(), now);
    oldest_ = (oldest_ + now) % ring_.size();
    bytes = bytes.subspan(now);
  }
}

std::size_t TcpFollower::Delivered::mismatch(std::uint64_t back, std::span<const std::uint8_t> bytes) const noexcept {
  const std::size_t kept = ring_.size();
  // The bytes from before what is kept are not compared.
  std::size_t from = back > kept ? static_cast<std::size_t>(std::min<std::uint64_t>(back - kept, bytes.size())) : 0;
  // Where byte `from` was put: `back - from` bytes before the end, which is the oldest byte's place.
  std::size_t place = kept == 0 ? 0 : (oldest_ + kept - static_cast<std::size_t>(back - from)) % kept;
  while (from < bytes.size()) {
    const std::size_t now = std::min(bytes.size() - from, kept - place);
    const std::span<const std::uint8_t> part = bytes.subspan(from, now);
    const std::size_t differs = firstDifference(part, std::span<const std::uint8_t>(ring_).subspan(place, now));
    if (differs < now) return from + differs;
    from += now;
    place = 0;
  }
  return bytes.size();
}

void TcpFollower::accept(Connection& connection, Side side, std::uint32_t seq, std::span<const std::uint8_t> bytes) {
  Direction& direction = connection.directions[index(side)];
  // The one place sequence numbers count: the segment lies where it ends, as seen from the next
  // expected byte. Its offset may come out negative, before the stream's first byte.
  const auto size = static_cast<std::int64_t>(bytes.size());
  const auto delivered = static_cast<std::int64_t>(direction.delivered);
  std::int64_t offset = delivered + distance(direction.next, static_cast<std::uint32_t>(seq + bytes.size())) - size;
  if (offset < delivered) {
    const auto behind = static_cast<std::size_t>(std::min(delivered - offset, size));
    // A keep-alive probe repeats the last byte delivered with whatever byte its sender likes.
    const bool probe = size == 1 && offset + 1 == delivered;
    if (!probe) differsFromDelivered(connection, side, offset, bytes.first(behind));
    if (behind == bytes.size()) return;
    bytes = bytes.subspan(behind);
    offset = delivered;
  }
  if (offset == delivered) {
    // In order: straight from the frame, and then whatever it lets go of.
    deliver(connection, side, bytes);
    if (!direction.held.empty()) release(connection, side);
    return;
  }
  hold(connection, side, static_cast<std::uint64_t>(offset), bytes, false);
}

void TcpFollower::deliver(Connection& connection, Side side, std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return;
  Direction& direction = connection.directions[index(side)];
  direction.recent.append(bytes, limits_.retained);
  direction.next += static_cast<std::uint32_t>(bytes.size());
  direction.delivered += bytes.size();
  connection.stream->data(side, bytes);
}

// Compares `bytes`, which begin at `offset` and end at the next expected byte or before, with what
// was delivered there, and tells the first difference. Whether there was one.
bool TcpFollower::differsFromDelivered(Connection& connection, Side side, std::int64_t offset,
                                       std::span<const std::uint8_t> bytes) {
  const Direction& direction = connection.directions[index(side)];
  const auto back = static_cast<std::uint64_t>(static_cast<std::int64_t>(direction.delivered) - offset);
  const std::size_t at = direction.recent.mismatch(back, bytes);
  if (at == bytes.size()) return false;
  connection.stream->differs(side, static_cast<std::uint64_t>(offset + static_cast<std::int64_t>(at)));
  return true;
}

// Holds bytes that begin at `offset`, after the next expected byte. Of two that begin at one
// offset the longer stays (the first on a tie), and the other is compared with it.
void TcpFollower::hold(Connection& connection, Side side, std::uint64_t offset, std::span<const std::uint8_t> bytes,
                       bool differed) {
  Direction& direction = connection.directions[index(side)];
  auto& held = direction.held;
  const auto at = std::lower_bound(held.begin(), held.end(), offset,
                                   [](const Held& h, std::uint64_t value) { return h.offset < value; });
  if (at == held.end() || at->offset != offset) {
    held.insert(at, Held{offset, std::vector<std::uint8_t>(bytes.begin(), bytes.end()), differed});
    direction.heldBytes += bytes.size();
    return;
  }
  const bool replaces = bytes.size() > at->bytes.size();
  const std::size_t differs = firstDifference(bytes, at->bytes);
  if (differs < std::min(bytes.size(), at->bytes.size()) && !(replaces ? at->differed : differed)) {
    connection.stream->differs(side, offset + differs);
  }
  if (replaces) {
    direction.heldBytes += bytes.size() - at->bytes.size();
    at->bytes.assign(bytes.begin(), bytes.end());
    at->differed = differed;
  }
}

// Delivers the held segment that begins on the next expected byte, and so on while the next one
// does. One that begins before that byte (the bytes delivered reached into it) is compared with
// them and trimmed to begin on it, where it meets the rule of two that begin at one offset; one
// that ends before it is dropped.
void TcpFollower::release(Connection& connection, Side side) {
  Direction& direction = connection.directions[index(side)];
  auto& held = direction.held;
  while (!held.empty() && held.front().offset <= direction.delivered) {
    Held first = std::move(held.front());
    held.erase(held.begin());
    direction.heldBytes -= first.bytes.size();
    if (first.offset == direction.delivered) {
      deliver(connection, side, first.bytes);
      continue;
    }
    const std::span<const std::uint8_t> bytes(first.bytes);
    const auto behind =
        static_cast<std::size_t>(std::min<std::uint64_t>(direction.delivered - first.offset, bytes.size()));
    const bool differed =
        first.differed ||
        differsFromDelivered(connection, side, static_cast<std::int64_t>(first.offset), bytes.first(behind));
    if (behind < bytes.size()) hold(connection, side, direction.delivered, bytes.subspan(behind), differed);
  }
}

// A direction's SYN fixes the numbers of its bytes. What it held under the number guessed before
// (the server's: what the client's SYN acknowledged) is placed anew, as if it came now; what it
// delivered stays delivered, but a retransmission is no longer compared with it.
void TcpFollower::renumber(Connection& connection, Side side, std::uint32_t guessed) {
  Direction& direction = connection.directions[index(side)];
  direction.recent = {};
  if (direction.held.empty()) return;
  std::vector<Held> held = std::move(direction.held);
  direction.held.clear();
  direction.heldBytes = 0;
  for (const Held& h : held) {
    const auto seq = static_cast<std::uint32_t>(guessed + (h.offset - direction.delivered));
    accept(connection, side, seq, h.bytes);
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
  Direction& sender = connection.directions[index(side)];
  const std::uint32_t guessed = sender.next;
  const State before = sender.state;
  advance(sender, segment.flags, segment.seq);
  if (before == State::Unknown && sender.state == State::Synchronized) renumber(connection, side, guessed);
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
