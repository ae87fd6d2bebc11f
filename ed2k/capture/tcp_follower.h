// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// Follows TCP connections through the segments of a capture and hands each direction's bytes on
// in stream order.
//
// A connection is followed from its SYN (a segment with SYN and without ACK, RST or FIN; ECN's
// flags may be set), whose sender is the client; one whose SYN the capture missed is not
// followed. Each direction keeps the next sequence number it expects, one past its SYN's number
// (bytes on the SYN itself come after it), and holds segments that arrive ahead of it until the
// gap before them fills:
// - bytes before the next expected one were delivered already and are trimmed (retransmissions
//   and overlaps), whatever they hold now;
// - of two held segments that begin at the same number the longer is kept (the first on a tie);
// - when the gap fills, the segment that reaches the next expected byte is delivered whole, and
//   what the held segments behind it repeat of it is trimmed: where overlapping copies differ,
//   the earlier-delivered bytes win;
// - sequence numbers wrap (compared modulo 2^32, within half the space).
// A connection ends when both sides sent FIN or either sent RST (after the bytes of that
// segment), when it holds more than `Limits::heldSegments` segments or `Limits::heldBytes` bytes
// waiting for a gap that does not fill, or when no segment of it was seen for
// `Limits::keepAlive`: those are looked for at most once per keepAlive of capture time, and end in
// the order of their addresses and ports (lowest first).
#ifndef QUORVEX_ED2K_CAPTURE_TCP_FOLLOWER_H
#define QUORVEX_ED2K_CAPTURE_TCP_FOLLOWER_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <unordered_map>
#include <vector>

#include "capture/frame_headers.h"
#include "protocol/side.h"

namespace quorvex::ed2k {

class TcpFollower {
 public:
  enum class End : std::uint8_t {
    Closed,    // FIN from both sides, or a RST
    Held,      // too much held after a gap that did not fill: the rest is lost
    Idle,      // nothing seen for the keep-alive time
    Finished,  // the capture ended (finishAll)
  };

  // What a followed connection's bytes go to.
  class Stream {
   public:
    virtual ~Stream() = default;
    // Bytes `side` sent, in stream order (never empty).
    virtual void data(Side side, std::span<const std::uint8_t> bytes) = 0;
    // Called once; no data follows.
    virtual void end(End how) = 0;
  };

  struct Limits {
    std::size_t heldSegments = 512;              // both directions together
    std::size_t heldBytes = 3 * 1024 * 1024;     // both directions together
    std::int64_t keepAlive = 300LL * 1'000'000;  // microseconds
  };

  // Opens the Stream for a new connection (never null).
  using Opener = std::function<std::unique_ptr<Stream>(bool v6, const TcpEndpoint& client, const TcpEndpoint& server)>;

  explicit TcpFollower(Opener open);
  TcpFollower(Opener open, Limits limits);
  TcpFollower(const TcpFollower&) = delete;
  TcpFollower& operator=(const TcpFollower&) = delete;
  ~TcpFollower();

  // One segment, seen at `time` (microseconds; captures are read in their order).
  void segment(const TcpSegment& segment, std::int64_t time);

  // Ends every connection still followed, in the order they began.
  void finishAll();

  std::size_t open() const noexcept { return connections_.size(); }

 private:
  struct Key {
    TcpEndpoint low;  // the lower (address, port) of the two ends
    TcpEndpoint high;
    bool v6 = false;
    friend auto operator<=>(const Key&, const Key&) = default;
  };
  // Seeded per follower, so that a capture cannot be made of connections that share a bucket.
  struct KeyHash {
    std::uint64_t seed = 0;
    std::size_t operator()(const Key& key) const noexcept;
  };
  struct Held {
    std::uint32_t seq;
    std::vector<std::uint8_t> bytes;
  };
  enum class State : std::uint8_t { Unknown, Synchronized, FinSent, RstSent };
  struct Direction {
    State state = State::Unknown;
    std::uint32_t next = 0;
    std::vector<Held> held;  // by first number, lowest first (not modulo 2^32)
    std::size_t heldBytes = 0;
  };
  struct Connection {
    TcpEndpoint server;  // where the client's segments go
    std::uint64_t order = 0;
    std::int64_t lastSeen = 0;
    Direction directions[2];  // indexed by the Side that sends
    std::unique_ptr<Stream> stream;
  };
  using Table = std::unordered_map<Key, Connection, KeyHash>;

  static std::uint64_t seed();
  static Key keyOf(const TcpSegment& segment) noexcept;
  static void advance(Direction& direction, std::uint8_t flags, std::uint32_t seq) noexcept;
  static bool finished(const Connection& connection) noexcept;
  void accept(Connection& connection, Side side, std::uint32_t seq, std::span<const std::uint8_t> bytes);
  static bool before(const Held& held, std::uint32_t seq) noexcept;
  static bool holds(const Direction& direction, std::uint32_t seq) noexcept;
  static std::size_t after(const Direction& direction, std::uint32_t seq) noexcept;
  static std::size_t hold(Direction& direction, std::uint32_t seq, std::span<const std::uint8_t> bytes);
  void release(Connection& connection, Side side, std::size_t from);
  void end(Table::iterator at, End how);
  void sweep(std::int64_t now);

  Opener open_;
  Limits limits_;
  Table connections_{64, KeyHash{seed()}};
  std::uint64_t opened_ = 0;
  std::int64_t lastSweep_ = 0;
};

}  // namespace quorvex::ed2k

#endif  // QUORVEX_ED2K_CAPTURE_TCP_FOLLOWER_H
