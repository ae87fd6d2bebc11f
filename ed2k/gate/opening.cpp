// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT

#include "gate/opening.h"

#include <algorithm>
#include <asio/buffer.hpp>
#include <asio/read.hpp>

namespace quorvex::ed2k::gate {

namespace {

// A hello is a few hundred bytes: the first read takes it whole.
constexpr std::size_t kFirstRead = 1024;
// Room is made for a longer packet in steps of this size, as it arrives.
constexpr std::size_t kGrowth = 4096;

}  // namespace

asio::awaitable<Opening> readOpening(net::Socket& peer, std::size_t maxPacket, obfuscation::StreamCipher* layer,
                                     std::span<const std::uint8_t> already) {
  Opening opening;
  std::vector<std::uint8_t>& wire = opening.wire;
  // What the framing reads: the wire itself, or its plaintext behind the layer.
  std::vector<std::uint8_t>& bytes = layer != nullptr ? opening.clear : wire;
  const auto decrypt = [&](std::size_t from, std::size_t count) {
    if (layer == nullptr) return;
    opening.clear.resize(from + count);
    layer->apply(std::span<const std::uint8_t>(wire.data() + from, count), opening.clear.data() + from);
  };
  wire.assign(already.begin(), already.end());
  std::size_t got = wire.size();
  decrypt(0, got);
  wire.resize(std::max(got, kFirstRead));
  std::error_code error;
  for (;;) {
    if (got > 0 && !isProtocolByte(bytes[0])) {
      wire.resize(got);
      opening.kind = layer != nullptr ? Opening::Kind::Malformed : Opening::Kind::Obfuscated;
      co_return opening;
    }
    if (got >= kLengthEnd) {
      const PacketHeader header = readHeader(bytes.data());
      const std::uint32_t length = header.length;
      if (length == 0 || length > maxPacket) {
        wire.resize(got);
        opening.kind = length == 0 ? Opening::Kind::Malformed : Opening::Kind::TooLarge;
        co_return opening;
      }
      const auto total = static_cast<std::size_t>(header.size());
      if (got >= total) {
        wire.resize(got);
        opening.kind = Opening::Kind::Packet;
        opening.packetSize = total;
        opening.packet.protocol = bytes[0];
        opening.packet.opcode = bytes[kOpcodeAt];
        opening.packet.payload = std::span<const std::uint8_t>(bytes).subspan(kHeaderSize, total - kHeaderSize);
        co_return opening;
      }
      // Room for what is still to come, as it comes: never more than the packet needs.
      if (got == wire.size()) wire.resize(std::min(total, got + kGrowth));
    }
    if (error) {
      wire.resize(got);
      co_return opening;
    }
    auto [e, n] = co_await peer.async_read_some(asio::buffer(wire.data() + got, wire.size() - got));
    decrypt(got, n);
    got += n;
    error = e;
  }
}

namespace {

// Reads exactly what the half still needs, so the bytes behind it stay in the socket.
template <typename Half>
asio::awaitable<obfuscation::Status> readHalf(net::Socket& socket, std::vector<std::uint8_t>& wire, Half& half) {
  half.feed(wire);
  while (half.missing() > 0) {
    const std::size_t from = wire.size();
    wire.resize(from + half.missing());
    auto [e, n] = co_await asio::async_read(socket, asio::buffer(wire.data() + from, wire.size() - from));
    wire.resize(from + n);
    half.feed(std::span<const std::uint8_t>(wire).subspan(from));
    if (e) break;
  }
  co_return half.status();
}

}  // namespace

asio::awaitable<obfuscation::Status> readPeerHalf(net::Socket& peer, std::vector<std::uint8_t>& wire,
                                                  obfuscation::PeerHalf& half) {
  co_return co_await readHalf(peer, wire, half);
}

asio::awaitable<obfuscation::Status> readClientHalf(net::Socket& client, obfuscation::ClientHalf& half) {
  std::vector<std::uint8_t> wire;
  wire.reserve(obfuscation::kLongestClientHalf);
  co_return co_await readHalf(client, wire, half);
}

}  // namespace quorvex::ed2k::gate
