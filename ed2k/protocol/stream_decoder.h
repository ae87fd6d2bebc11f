// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// One TCP connection between two ed2k clients, both directions, read as a host reads it: frames
// each direction, decodes the hello (or hello answer), the info packets and the chat messages of
// each sender, and at the end writes one JSON line per peer that introduced itself.
//
// Whether a direction speaks ed2k is decided by its first byte, never by a port: a protocol byte
// of the base or extended protocol starts a clear-text ed2k direction (whose faults are then
// reported), the packed-protocol byte a compressed one, any other byte a direction that is not
// clear-text ed2k. Such streams are counted and named, never guessed at.
#ifndef QUORVEX_ED2K_PROTOCOL_STREAM_DECODER_H
#define QUORVEX_ED2K_PROTOCOL_STREAM_DECODER_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/framing.h"
#include "protocol/peer_record.h"
#include "protocol/side.h"

namespace quorvex::ed2k {

// What a finished stream turned out to be.
enum class StreamKind : std::uint8_t {
  Empty,       // no payload in either direction
  Ed2k,        // clear-text ed2k in at least one direction
  Server,      // a client's connection to an ed2k server (its login shares the hello's opcode)
  Obfuscated,  // binary data that does not start with a protocol byte
  Compressed,  // starts with a packed-protocol packet
  Other,       // text or TLS: some other protocol
};

std::string_view describe(StreamKind kind) noexcept;

class StreamDecoder {
 public:
  // `client` and `server` name the endpoints as "IP:port" (IPv6 as "[addr]:port").
  StreamDecoder(std::string client, std::string server, std::size_t maxPacket = FrameReader::kDefaultMaxPacket);

  // Bytes that `side` sent, in stream order; `time` is when the packet that brought them was seen
  // (microseconds since 1970, UTC).
  void data(Side side, std::span<const std::uint8_t> bytes, std::int64_t time);

  // How a stream ended: closed by its peers, or cut off (the capture ended, the follower gave up).
  enum class End : std::uint8_t { Closed, CutOff };

  // Ends the stream: appends one JSON line per side that sent a hello or hello answer (client
  // first) to `out`, and one text per fault found ("A → B: reason") to `problems`. A packet left
  // unfinished is a fault only in a stream its peers closed. `id` names the stream in the lines.
  // Answers what the stream was.
  StreamKind finish(std::string& out, std::vector<std::string>& problems, std::string_view id, End end = End::Closed);

  const std::string& endpoint(Side side) const noexcept { return endpoints_[index(side)]; }

 private:
  enum class State : std::uint8_t { Start, Ed2k, Compressed, Foreign, Broken };

  struct Direction {
    explicit Direction(std::size_t maxPacket) : frames(maxPacket) {}
    FrameReader frames;
    State state = State::Start;
    const JudgedPacket* introduction = nullptr;  // the hello or hello answer, once one was decoded
    std::int64_t helloTime = 0;
    PeerRecord record;
    std::array<std::uint8_t, 16> head{};  // the first bytes, for telling binary data from text
    std::size_t headSize = 0;
    std::vector<std::string> problems;
  };

  static constexpr std::size_t index(Side side) noexcept { return static_cast<std::size_t>(side); }
  void problem(Side side, std::string reason);
  void handle(Side side, const Packet& packet, std::int64_t time);
  bool looksBinary(const Direction& direction) const noexcept;

  std::array<std::string, 2> endpoints_;
  std::array<Direction, 2> directions_;
  bool serverConnection_ = false;
};

}  // namespace quorvex::ed2k

#endif  // QUORVEX_ED2K_PROTOCOL_STREAM_DECODER_H
