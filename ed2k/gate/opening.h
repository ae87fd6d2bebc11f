// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// The first thing a peer sends, read before the gate forwards a byte.
//
// This is the one place that reads the opening of a stream. A layer that has to be taken off
// before the first packet can be read belongs here: whatever it does, it hands back the bytes
// to forward to the client exactly as they came, and the first packet in clear text.
#ifndef QUORVEX_ED2K_GATE_OPENING_H
#define QUORVEX_ED2K_GATE_OPENING_H

#include <asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "net/sockets.h"
#include "protocol/framing.h"
#include "protocol/obfuscation.h"

namespace quorvex::ed2k::gate {

struct Opening {
  enum class Kind : std::uint8_t {
    Packet,      // one whole clear-text packet
    Obfuscated,  // the first byte is no protocol byte: the stream cannot be read here
    TooLarge,    // the length field is above the cap; nothing past the header was read
    Malformed,   // a length of 0
    Closed,      // the peer closed (or the connection broke) before a whole packet
  };
  Kind kind = Kind::Closed;
  // Everything read from the peer, exactly as it came; forwarded first if the peer is let in.
  // Behind a whole first packet it may hold the start of what the peer sent next.
  std::vector<std::uint8_t> wire;
  // Behind the obfuscation layer: the plaintext of `wire`.
  std::vector<std::uint8_t> clear;
  // Kind::Packet: the packet, whose payload points into `wire` (into `clear` behind the layer),
  // and how many bytes of `wire` it takes up.
  Packet packet;
  std::size_t packetSize = 0;
};

// Reads from `peer` until the first packet is whole, or it is clear that none will be. A hello
// usually comes in one read. Reading stops with Closed when the socket is closed from elsewhere
// or the read is cancelled (the deadline of the opening).
// `maxPacket` caps the length field (opcode and payload); room is made as bytes arrive, never
// from the length field alone.
//
// With `layer`, the stream is read behind the obfuscation layer: every byte read is decrypted
// into `clear`, and a first byte that decrypts to no protocol byte is Malformed. `already` are
// bytes of the stream read before, which come first.
asio::awaitable<Opening> readOpening(net::Socket& peer, std::size_t maxPacket,
                                     obfuscation::StreamCipher* layer = nullptr,
                                     std::span<const std::uint8_t> already = {});

// Reads the rest of an obfuscated peer's half of the handshake behind the bytes already in
// `wire` (which it appends to), taking no byte past the half; the bytes in `wire` behind the
// half's length() are what the peer sent after it. Answers the half's status: NeedMore when the
// peer closed, or the connection was closed, before the half was complete.
asio::awaitable<obfuscation::Status> readPeerHalf(net::Socket& peer, std::vector<std::uint8_t>& wire,
                                                  obfuscation::PeerHalf& half);

// Reads the client's answer to the peer's half, and not a byte more: what the client sends after
// it stays in the socket. NeedMore when the client closed before its answer was complete.
asio::awaitable<obfuscation::Status> readClientHalf(net::Socket& client, obfuscation::ClientHalf& half);

}  // namespace quorvex::ed2k::gate

#endif  // QUORVEX_ED2K_GATE_OPENING_H
