// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT

#include "gate/packet_filter.h"

#include <algorithm>

namespace quorvex::ed2k::gate {

namespace {

// Filters one direction of a byte stream packet by packet, wherever the fed blocks cut the
// packets. feed() gathers a header in header_, then either counts the payload through with
// passLeft_ or collects the whole packet in held_ for judge_ to decide on. This state lives
// between calls, so blocks must be fed in stream order. At the top of the loop at most one of
// headerSize_, passLeft_ and heldWant_ is nonzero, and that tells where in a packet the stream
// stands. Neither opaque_ nor an ended stream is ever undone.
bool isHello(std::uint8_t protocol, std::uint8_t opcode) {
  return protocol == static_cast<std::uint8_t>(Protocol::Ed2k) &&
         (opcode == static_cast<std::uint8_t>(Opcode::Hello) ||
          opcode == static_cast<std::uint8_t>(Opcode::HelloAnswer));
}

bool isChat(std::uint8_t protocol, std::uint8_t opcode) {
  return protocol == static_cast<std::uint8_t>(Protocol::Ed2k) &&
         opcode == static_cast<std::uint8_t>(Opcode::ChatMessage);
}

}  // namespace

PacketFilter::PacketFilter(Judge judge, bool opaque) : judge_(std::move(judge)), opaque_(opaque) {}

// Swapping with an empty vector gives the memory back, where clear() would keep the capacity.
void PacketFilter::release() { std::vector<std::uint8_t>().swap(held_); }

void PacketFilter::feed(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out) {
  const auto take = [&](std::size_t n) {
    const auto part = in.first(n);
    in = in.subspan(n);
    return part;
  };
  // The header gathered so far goes on: the packet is not held.
  const auto passHeader = [&] {
    out.insert(out.end(), header_.begin(), header_.begin() + static_cast<std::ptrdiff_t>(headerSize_));
    headerSize_ = 0;
  };
  const auto passHeld = [&] {
    out.insert(out.end(), held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(heldSize_));
    heldSize_ = 0;
    heldWant_ = 0;
    release();
  };
  // A whole packet is held: judge it, then pass, drop or end.
  const auto finishHeld = [&] {
    // The payload is a view into held_, which is released after every verdict, so a judge must
    // copy whatever it wants to keep.
    const Packet packet{held_[0], held_[kOpcodeAt],
                        std::span<const std::uint8_t>(held_).subspan(kHeaderSize, heldWant_ - kHeaderSize)};
    switch (judge_(packet)) {
      case Verdict::Pass:
        passHeld();
        return;
      case Verdict::Drop:
        ++dropped_;
        break;
      case Verdict::End:
        ended_ = true;
        break;
    }
    heldSize_ = 0;
    heldWant_ = 0;
    release();
  };
  // The end is tested each round because a judge can end the stream in mid-block; the rest of that
  // block then does not go on.
  while (!in.empty() && !ended()) {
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
      const auto part = take(std::min(heldWant_ - heldSize_, in.size()));
      std::copy(part.begin(), part.end(), held_.begin() + static_cast<std::ptrdiff_t>(heldSize_));
      heldSize_ += part.size();
      if (heldSize_ == heldWant_) finishHeld();
      continue;
    }
    // Between packets: gather the header.
    header_[headerSize_++] = take(1)[0];
    if (headerSize_ == 1 && !isProtocolByte(header_[0])) {
      opaque_ = true;
      passHeader();
      continue;
    }
    if (headerSize_ < kLengthEnd) continue;
    // The length is tested before the opcode is waited for: with a length of 0 the next byte would
    // not belong to this packet.
    const std::uint32_t length = readHeader(header_.data()).length;
    if (length == 0) {  // no room for an opcode: the framing is lost
      opaque_ = true;
      passHeader();
      continue;
    }
    if (headerSize_ < kHeaderSize) continue;
    // The length counts the opcode, which header_ already holds: a length of 10 leaves 9 bytes of
    // payload. Zero was ruled out above, so this cannot wrap.
    const std::size_t payload = length - 1;
    const bool hello = isHello(header_[0], header_[kOpcodeAt]);
    if (hello && payload > kMaxHeldHello) {
      tooLong_ = true;
      headerSize_ = 0;
      return;
    }
    if (hello || (isChat(header_[0], header_[kOpcodeAt]) && payload <= kMaxHeldChat)) {
      // Room for the packet only while it is held.
      heldWant_ = kHeaderSize + payload;
      held_.resize(heldWant_);
      std::copy(header_.begin(), header_.end(), held_.begin());
      heldSize_ = kHeaderSize;
      headerSize_ = 0;
      // Without this call a packet with no payload would sit in held_ until the peer sent another
      // byte.
      if (payload == 0) finishHeld();  // nothing more to wait for
      continue;
    }
    passLeft_ = payload;
    passHeader();
  }
}

}  // namespace quorvex::ed2k::gate
