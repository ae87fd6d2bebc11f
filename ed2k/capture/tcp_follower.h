// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// Follows TCP connections through the segments of a capture and hands each direction's bytes on
// in stream order.
//
// A connection is followed from its SYN (a segment with SYN and without ACK, RST or FIN; ECN's
// flags may be set), whose sender is the client; one whose SYN the capture missed is not
// followed. Each direction numbers its bytes from 0, one past its SYN's sequence number (bytes on
// the SYN itself come after it); until the server's SYN is seen, its side counts from the number
// the client's SYN acknowledges, and what it holds then is placed anew by the SYN. A segment's
// sequence number is turned into its offset once, as it arrives, from where the segment ends
// relative to the next expected byte (within half the number space, RFC 1982, so that numbers may
// wrap); everything after works on offsets. Segments that begin ahead of the next expected byte
// are held, by offset, until the gap before them fills:
// - bytes before the next expected one were delivered already and are trimmed (retransmissions
//   and overlaps);
// - of two held segments that begin at the same offset the longer is kept (the first on a tie);
// - when the gap fills, the segment that reaches the next expected byte is delivered whole, and
//   what the held segments behind it repeat of it is trimmed: the earlier-delivered bytes win.
// Where a copy that is trimmed or dropped so differs from the bytes kept for the same stretch (the
// last `Limits::retained` bytes delivered in its direction, or a held segment), the Stream is told
// (`differs`), once per segment; the one-byte probe that keep-alives send at the last delivered
// byte is not compared.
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
    // A segment `side` sent carried, from byte `at` of that side's stream (counted from 0), bytes
    // other than the ones kept there, and those were not delivered. Once per segment.
    virtual void differs(Side side, std::uint64_t at) = 0;
    // Called once; no data follows.
    virtual void end(End how) = 0;
  };

  struct Limits {
    std::size_t heldSegments = 512;              // both directions together
    std::size_t heldBytes = 3 * 1024 * 1024;     // both directions together
    std::int64_t keepAlive = 300LL * 1'000'000;  // microseconds
    // The last bytes delivered in each direction that a retransmission is compared with: as much
    // as one IP packet can carry, so that a segment that brings new bytes is compared whole.
    std::size_t retained = 64 * 1024;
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
    std::uint64_t offset;  // of its first byte in its direction's stream
    std::vector<std::uint8_t> bytes;
    bool differed = false;  // told already as a copy that differs
  };
  // The last bytes delivered in one direction, up to Limits::retained: a ring once full.
  class Delivered {
   public:
    void append(std::span<const std::uint8_t> bytes, std::size_t limit);
    // The first of `bytes`, which begin `back` bytes before the end of what was delivered and end
    // there or before, that differs from the byte delivered in its place, among the bytes still
    // kept; bytes.size() if none does.
    std::size_t mismatch(std::uint64_t back, std::span<const std::uint8_t> bytes) const noexcept;

   private:
    std::vector<std::uint8_t> ring_;
    std::size_t oldest_ = 0;  // where the oldest byte is, and the next one goes, once full
  };
  enum class State : std::uint8_t { Unknown, Synchronized, FinSent, RstSent };
  struct Direction {
    State state = State::Unknown;
    std::uint32_t next = 0;       // the sequence number of the next byte expected
    std::uint64_t delivered = 0;  // bytes delivered: the offset that `next` stands for
    std::vector<Held> held;       // by offset, lowest first; each begins after `delivered`
    std::size_t heldBytes = 0;
    Delivered recent;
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
  void deliver(Connection& connection, Side side, std::span<const std::uint8_t> bytes);
  bool differsFromDelivered(Connection& connection, Side side, std::int64_t offset,
                            std::span<const std::uint8_t> bytes);
  void hold(Connection& connection, Side side, std::uint64_t offset, std::span<const std::uint8_t> bytes,
            bool differed);
  void release(Connection& connection, Side side);
  void renumber(Connection& connection, Side side, std::uint32_t guessed);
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
