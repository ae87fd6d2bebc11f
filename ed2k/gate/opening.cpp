#include "opening.h"

#include <algorithm>
#include <asio/buffer.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/read.hpp>
#include <asio/use_awaitable.hpp>

namespace quorvex::ed2k::gate {

namespace {

constexpr std::size_t kLengthEnd = 5;  // protocol byte and 32-bit length
// Room is made for the payload in steps of this size, as it arrives.
constexpr std::size_t kGrowth = 4096;

constexpr auto kNoThrow = asio::experimental::as_tuple(asio::use_awaitable);

}  // namespace

asio::awaitable<Opening> readOpening(asio::ip::tcp::socket& peer, std::size_t maxPacket) {
  Opening opening;
  std::vector<std::uint8_t>& wire = opening.wire;
  wire.resize(kHeaderSize);
  // One read decides what kind of stream this is from its first byte; it may bring less than a
  // header.
  auto [error, got] = co_await peer.async_read_some(asio::buffer(wire.data(), kLengthEnd), kNoThrow);
  if (error) {
    wire.clear();
    co_return opening;
  }
  if (!isProtocolByte(wire[0])) {
    wire.resize(got);
    opening.kind = Opening::Kind::Obfuscated;
    co_return opening;
  }
  if (got < kLengthEnd) {
    auto [e, n] = co_await asio::async_read(peer, asio::buffer(wire.data() + got, kLengthEnd - got), kNoThrow);
    got += n;
    if (e) {
      wire.resize(got);
      co_return opening;
    }
  }
  const std::uint32_t length = static_cast<std::uint32_t>(wire[1]) | static_cast<std::uint32_t>(wire[2]) << 8 |
                               static_cast<std::uint32_t>(wire[3]) << 16 | static_cast<std::uint32_t>(wire[4]) << 24;
  if (length == 0 || length > maxPacket) {
    wire.resize(kLengthEnd);
    opening.kind = length == 0 ? Opening::Kind::Malformed : Opening::Kind::TooLarge;
    co_return opening;
  }
  const std::size_t total = kLengthEnd + length;
  while (got < total) {
    wire.resize(std::min(total, std::max(got + kGrowth, wire.size())));
    auto [e, n] = co_await peer.async_read_some(asio::buffer(wire.data() + got, wire.size() - got), kNoThrow);
    got += n;
    if (e) {
      wire.resize(got);
      co_return opening;
    }
  }
  opening.kind = Opening::Kind::Packet;
  opening.packet.protocol = wire[0];
  opening.packet.opcode = wire[kLengthEnd];
  opening.packet.payload = std::span<const std::uint8_t>(wire).subspan(kHeaderSize);
  co_return opening;
}

}  // namespace quorvex::ed2k::gate
