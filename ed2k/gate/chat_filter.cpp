/*
 * Walks the input as a state machine kept in the members, so a packet may be split at any byte
 * between feed() calls. Each turn of the loop tries the states in order: opaque, passing a
 * payload, filling a held chat message, gathering a header. Headers and chat messages share one
 * buffer, so it must be emptied before the next packet starts.
 */
#include "chat_filter.h"

#include <algorithm>

namespace quorvex::ed2k::gate {

ChatFilter::ChatFilter(Judge judge, bool opaque) : judge_(std::move(judge)), opaque_(opaque) {}

void ChatFilter::feed(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out) {
  const auto take = [&](std::size_t n) {
    const auto part = in.first(n);
    in = in.subspan(n);
    return part;
  };
  const auto passHeld = [&] {
    out.insert(out.end(), held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(heldSize_));
    heldSize_ = 0;
    heldWant_ = 0;
  };
  // A whole message is held: judge it, then drop or pass it.
  const auto finishHeld = [&] {
    // The payload span points into `held_`, so it holds good only until the next packet overwrites
    // the buffer.
    const Packet message{held_[0], held_[kOpcodeAt],
                         std::span<const std::uint8_t>(held_).subspan(kHeaderSize, heldWant_ - kHeaderSize)};
    if (judge_(message)) {
      ++dropped_;
      heldSize_ = 0;
      heldWant_ = 0;
    } else {
      passHeld();
    }
  };
  while (!in.empty()) {
    if (opaque_) {
      out.insert(out.end(), in.begin(), in.end());
      return;
    }
    if (passLeft_ > 0) {
      const auto part = take(static_cast<std::size_t>(std::min<std::uint64_t>(passLeft_, in.size())));
      out.insert(out.end(), part.begin(), part.end());
      passLeft_ -= part.size();
      continue;
    }
    if (heldWant_ > 0) {
      // Never takes past the message's end: with 10 bytes missing, blocks of 4 and 20 give 4 and
      // then 6, leaving 14 for the next packet.
      const auto part = take(std::min(heldWant_ - heldSize_, in.size()));
      std::copy(part.begin(), part.end(), held_.begin() + static_cast<std::ptrdiff_t>(heldSize_));
      heldSize_ += part.size();
      if (heldSize_ == heldWant_) finishHeld();
      continue;
    }
    // Between packets: gather the header.
    held_[heldSize_++] = take(1)[0];
    if (heldSize_ == 1 && !isProtocolByte(held_[0])) {
      opaque_ = true;
      passHeld();
      continue;
    }
    if (heldSize_ < kLengthEnd) continue;
    const std::uint32_t length = readHeader(held_.data()).length;
    if (length == 0) {  // no room for an opcode: the framing is lost
      opaque_ = true;
      passHeld();
      continue;
    }
    if (heldSize_ < kHeaderSize) continue;
    const bool chat = held_[0] == static_cast<std::uint8_t>(Protocol::Ed2k) &&
                      held_[kOpcodeAt] == static_cast<std::uint8_t>(Opcode::ChatMessage);
    // The length counts the opcode, which is already held with the header: a length of 11 leaves
    // 10. The zero check above keeps this from wrapping.
    const std::size_t payload = length - 1;
    if (chat && payload <= kMaxHeldPayload) {
      heldWant_ = kHeaderSize + payload;
      // Otherwise the message would stay held until another byte arrived.
      if (payload == 0) finishHeld();  // nothing more to wait for
      continue;
    }
    passLeft_ = payload;
    passHeld();
  }
}

}  // namespace quorvex::ed2k::gate
