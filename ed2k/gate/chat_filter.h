// Passes the peer's side of a clear-text stream on to the client, holding back only chat
// messages until each is whole so that it can be judged, and dropping the ones judged as spam.
//
// Every other packet goes through as it arrives, however long: the filter keeps just the header
// of the packet it is in and how much of it is left. A chat message longer than the hold is not
// judged and passes. Once the stream stops looking like ed2k packets (a byte that is no
// protocol byte where a packet should start, or a length of 0) the rest passes unread.
#ifndef QUORVEX_ED2K_GATE_CHAT_FILTER_H
#define QUORVEX_ED2K_GATE_CHAT_FILTER_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "protocol/framing.h"

namespace quorvex::ed2k::gate {

class ChatFilter {
 public:
  // Chat messages are a few hundred bytes; a longer one is passed unjudged.
  static constexpr std::size_t kMaxHeldPayload = 4096;
  // The most that one call of feed() appends: the block fed and one held message.
  static constexpr std::size_t maxOutput(std::size_t fed) noexcept { return fed + kHeaderSize + kMaxHeldPayload; }

  // Answers true when the message is to be dropped. Called once per whole chat message.
  using Judge = std::function<bool(const Packet& message)>;

  // `opaque`: pass everything unread from the start (a stream that cannot be framed).
  explicit ChatFilter(Judge judge, bool opaque = false);

  // Appends to `out` the bytes of `in` that go on, in order.
  void feed(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out);

  bool opaque() const noexcept { return opaque_; }
  std::uint64_t dropped() const noexcept { return dropped_; }

 private:
  Judge judge_;
  bool opaque_;
  std::array<std::uint8_t, kHeaderSize + kMaxHeldPayload> held_{};
  std::size_t heldSize_ = 0;    // header bytes (and, for a held message, payload bytes) so far
  std::size_t heldWant_ = 0;    // a held message's total size; 0 while not holding one
  std::uint64_t passLeft_ = 0;  // bytes of the current packet still to pass through
  std::uint64_t dropped_ = 0;
};

}  // namespace quorvex::ed2k::gate

#endif  // QUORVEX_ED2K_GATE_CHAT_FILTER_H
