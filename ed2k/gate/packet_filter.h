// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// Passes the peer's side of a clear-text stream on to the client, holding back only the packets
// the gate judges on a relayed stream until each is whole: chat messages, and hellos (a peer
// that says hello again is judged again, as at the start). A judge then passes, drops or ends.
//
// Every other packet goes through as it arrives, however long: the filter keeps just the header
// of the packet it is in and how much of it is left. A chat message longer than its hold is not
// judged and passes; a hello longer than its hold (the cap of a first packet) ends the stream,
// as such a first packet would. Once the stream stops looking like ed2k packets (a byte that is
// no protocol byte where a packet should start, or a length of 0) the rest passes unread.
#ifndef QUORVEX_ED2K_GATE_PACKET_FILTER_H
#define QUORVEX_ED2K_GATE_PACKET_FILTER_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "protocol/framing.h"

namespace quorvex::ed2k::gate {

class PacketFilter {
 public:
  // Chat messages are a few hundred bytes; a longer one is passed unjudged.
  static constexpr std::size_t kMaxHeldChat = 4096;
  // A hello is held as long as a first packet may be.
  static constexpr std::size_t kMaxHeldHello = FrameReader::kDefaultMaxPacket - 1;
  // The most that one call of feed() appends: the block fed and one held packet.
  static constexpr std::size_t maxOutput(std::size_t fed) noexcept { return fed + kHeaderSize + kMaxHeldHello; }

  enum class Verdict { Pass, Drop, End };
  // Called once per whole held packet: a chat message or a hello (or hello answer).
  using Judge = std::function<Verdict(const Packet& packet)>;

  // `opaque`: pass everything unread from the start (a stream that cannot be framed).
  explicit PacketFilter(Judge judge, bool opaque = false);

  // Appends to `out` the bytes of `in` that go on, in order. Once the stream has ended, nothing
  // more goes on.
  void feed(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out);

  bool opaque() const noexcept { return opaque_; }
  std::uint64_t dropped() const noexcept { return dropped_; }
  // A judge ended the stream, or a hello came too long to judge.
  bool ended() const noexcept { return ended_ || tooLong_; }
  bool endedTooLong() const noexcept { return tooLong_; }

 private:
  void release();  // gives back the room of the packet held

  Judge judge_;
  bool opaque_;
  bool ended_ = false;
  bool tooLong_ = false;
  std::array<std::uint8_t, kHeaderSize> header_{};  // the next packet's header, as it comes
  std::size_t headerSize_ = 0;
  std::vector<std::uint8_t> held_;  // a held packet, header and payload; no room while none is held
  std::size_t heldSize_ = 0;        // bytes of the held packet so far
  std::size_t heldWant_ = 0;        // a held packet's total size; 0 while not holding one
  std::uint64_t passLeft_ = 0;      // bytes of the current packet still to pass through
  std::uint64_t dropped_ = 0;
};

}  // namespace quorvex::ed2k::gate

#endif  // QUORVEX_ED2K_GATE_PACKET_FILTER_H
