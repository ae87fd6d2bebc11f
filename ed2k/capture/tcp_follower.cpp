#include "capture/tcp_follower.h"

#include <algorithm>
#include <cstring>
#include <tuple>
#include <utility>

namespace quorvex::ed2k {

namespace {

// Where `seq` lies from `base` in sequence space: negative behind it, positive ahead.
std::int32_t distance(std::uint32_t seq, std::uint32_t base) noexcept { return static_cast<std::int32_t>(seq - base); }

std::size_t index(Side side) noexcept { return static_cast<std::size_t>(side); }

}  // namespace

std::size_t TcpFollower::KeyHash::operator()(const Key& key) const noexcept {
  std::uint64_t hash = key.v6 ? 0x6A09E667F3BCC909ULL : 0;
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

TcpFollower::Key TcpFollower::keyOf(const TcpSegment& segment) noexcept {
  Key key;
  key.v6 = segment.v6;
  const bool fromLow = segment.from <= segment.to;
  key.low = fromLow ? segment.from : segment.to;
  key.high = fromLow ? segment.to : segment.from;
  return key;
}

// The state of one direction after a segment it sent, and where its bytes begin: at the SYN's
// number until the first ACK after it, one past it from then on.
void TcpFollower::advance(Direction& direction, std::uint8_t flags, std::uint32_t seq) noexcept {
  if ((flags & kTcpFin) != 0) {
    direction.state = State::FinSent;
  } else if ((flags & kTcpRst) != 0) {
    direction.state = State::RstSent;
  } else if (direction.state == State::SynSent && (flags & kTcpAck) != 0) {
    direction.state = State::Established;
    ++direction.next;
  } else if (direction.state == State::Unknown && (flags & kTcpSyn) != 0) {
    direction.state = State::SynSent;
    direction.next = seq;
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
  if (distance(end, direction.next) < 0) return;  // all of it delivered already
  if (distance(seq, direction.next) < 0) {
    bytes = bytes.subspan(direction.next - seq);
    seq = direction.next;
  }
  if (seq != direction.next) {
    hold(direction, seq, bytes);
    return;
  }
  if (bytes.empty()) return;
  // In order: straight from the frame, and then whatever it lets go of.
  connection.stream->data(side, bytes);
  direction.next += static_cast<std::uint32_t>(bytes.size());
  if (!direction.held.empty()) release(connection, side);
}

void TcpFollower::hold(Direction& direction, std::uint32_t seq, std::span<const std::uint8_t> bytes) {
  const std::uint32_t base = direction.next;
  const auto at = std::lower_bound(direction.held.begin(), direction.held.end(), seq - base,
                                   [base](const Held& held, std::uint32_t offset) { return held.seq - base < offset; });
  if (at != direction.held.end() && at->seq == seq) {
    if (bytes.size() > at->bytes.size()) {
      direction.heldBytes += bytes.size() - at->bytes.size();
      at->bytes.assign(bytes.begin(), bytes.end());
    }
    return;
  }
  direction.held.insert(at, Held{seq, std::vector<std::uint8_t>(bytes.begin(), bytes.end())});
  direction.heldBytes += bytes.size();
}

// Delivers the held segments that the next expected number has reached; those it has passed are
// trimmed to it or dropped.
void TcpFollower::release(Connection& connection, Side side) {
  Direction& direction = connection.directions[index(side)];
  auto& held = direction.held;
  while (!held.empty()) {
    Held& front = held.front();
    const std::int32_t ahead = distance(front.seq, direction.next);
    if (ahead > 0) break;
    if (ahead == 0) {
      connection.stream->data(side, front.bytes);
      direction.next += static_cast<std::uint32_t>(front.bytes.size());
      direction.heldBytes -= front.bytes.size();
      held.erase(held.begin());
      continue;
    }
    const std::uint32_t behind = direction.next - front.seq;
    if (front.bytes.size() <= behind) {
      direction.heldBytes -= front.bytes.size();
      held.erase(held.begin());
      continue;
    }
    front.bytes.erase(front.bytes.begin(), front.bytes.begin() + behind);
    direction.heldBytes -= behind;
    front.seq = direction.next;
    const std::uint32_t next = direction.next;
    const auto same = std::find_if(held.begin() + 1, held.end(), [next](const Held& h) { return h.seq == next; });
    if (same != held.end()) {
      // Two segments now begin at the next byte: the longer stays (the one already there on a tie).
      if (front.bytes.size() > same->bytes.size()) std::swap(front.bytes, same->bytes);
      direction.heldBytes -= front.bytes.size();
      held.erase(held.begin());
    } else {
      // Behind the others that still begin before the next byte, which are trimmed against it.
      const auto place =
          std::find_if(held.begin() + 1, held.end(), [next](const Held& h) { return distance(h.seq, next) >= 0; });
      std::rotate(held.begin(), held.begin() + 1, place);
    }
  }
}

void TcpFollower::segment(const TcpSegment& segment, std::int64_t time) {
  const Key key = keyOf(segment);
  auto at = connections_.find(key);
  if (at == connections_.end()) {
    if ((segment.flags & kTcpSyn) == 0) {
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
  if (!segment.payload.empty()) accept(connection, side, segment.seq, segment.payload);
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
