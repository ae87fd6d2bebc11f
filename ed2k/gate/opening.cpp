#include "opening.h"

#include <algorithm>
#include <asio/buffer.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>

namespace quorvex::ed2k::gate {

namespace {

constexpr std::size_t kLengthEnd = 5;  // protocol byte and 32-bit length
// A hello is a few hundred bytes: the first read takes it whole.
constexpr std::size_t kFirstRead = 1024;
// Room is made for a longer packet in steps of this size, as it arrives.
constexpr std::size_t kGrowth = 4096;

constexpr auto kNoThrow = asio::experimental::as_tuple(asio::use_awaitable);

}  // namespace

asio::awaitable<Opening> readOpening(asio::ip::tcp::socket& peer, std::size_t maxPacket) {
  Opening opening;
  std::vector<std::uint8_t>& wire = opening.wire;
  wire.resize(kFirstRead);
  std::size_t got = 0;
  for (;;) {
    auto [error, n] = co_await peer.async_read_some(asio::buffer(wire.data() + got, wire.size() - got), kNoThrow);
    got += n;
    if (got > 0 && !isProtocolByte(wire[0])) {
      wire.resize(got);
      opening.kind = Opening::Kind::Obfuscated;
      co_return opening;
    }
    if (got >= kLengthEnd) {
      const std::uint32_t length = static_cast<std::uint32_t>(wire[1]) | static_cast<std::uint32_t>(wire[2]) << 8 |
                                   static_cast<std::uint32_t>(wire[3]) << 16 |
                                   static_cast<std::uint32_t>(wire[4]) << 24;
      if (length == 0 || length > maxPacket) {
        wire.resize(got);
        opening.kind = length == 0 ? Opening::Kind::Malformed : Opening::Kind::TooLarge;
        co_return opening;
      }
      const std::size_t total = kLengthEnd + length;
      if (got >= total) {
        wire.resize(got);
        opening.kind = Opening::Kind::Packet;
        opening.packetSize = total;
        opening.packet.protocol = wire[0];
        opening.packet.opcode = wire[kLengthEnd];
        opening.packet.payload = std::span<const std::uint8_t>(wire).subspan(kHeaderSize, total - kHeaderSize);
        co_return opening;
      }
      // Room for what is still to come, as it comes: never more than the packet needs.
      if (got == wire.size()) wire.resize(std::min(total, got + kGrowth));
    }
    if (error) {
      wire.resize(got);
      co_return opening;
    }
  }
}

}  // namespace quorvex::ed2k::gate
