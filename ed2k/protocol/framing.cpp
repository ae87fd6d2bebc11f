// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT

#include "protocol/framing.h"

#include <algorithm>

namespace quorvex::ed2k {

void FrameReader::feed(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return;
  if (status_ == FrameStatus::Malformed || status_ == FrameStatus::TooLarge || status_ == FrameStatus::NotEd2k) return;
  // The rest of a skipped packet passes without being stored.
  if (skip_ != 0) {
    const auto dropped = static_cast<std::size_t>(std::min<std::uint64_t>(skip_, bytes.size()));
    skip_ -= dropped;
    bytes = bytes.subspan(dropped);
    if (bytes.empty()) return;
  }
  // Drop what was handed out before growing, so the buffer holds one partial packet at most
  // besides the new block.
  if (begin_ != 0) {
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(begin_));
    begin_ = 0;
  }
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

FrameStatus FrameReader::next(Packet& packet) {
  if (status_ == FrameStatus::Malformed || status_ == FrameStatus::TooLarge || status_ == FrameStatus::NotEd2k) {
    return status_;
  }
  const std::size_t available = buffer_.size() - begin_;
  if (available == 0) {
    buffer_.clear();
    begin_ = 0;
    return status_ = FrameStatus::NeedMore;
  }
  const std::uint8_t* head = buffer_.data() + begin_;
  auto fail = [this](FrameStatus status) {
    buffer_.clear();
    buffer_.shrink_to_fit();
    begin_ = 0;
    return status_ = status;
  };
  // The protocol byte is judged as soon as it arrives: an obfuscated stream shows itself at
  // its first byte, and waiting for a header of random bytes would tell nothing more.
  if (!isProtocolByte(head[0])) return fail(FrameStatus::NotEd2k);
  if (available < kLengthEnd) return status_ = FrameStatus::NeedMore;
  const PacketHeader header = readHeader(head);
  const std::uint32_t length = header.length;
  if (length == 0) {
    refusedLength_ = length;
    return fail(FrameStatus::Malformed);
  }
  if (length > maxPacket_) {
    // Refused once the opcode is there too, so that a caller can tell what it would skip.
    if (available < kHeaderSize) return status_ = FrameStatus::NeedMore;
    refusedLength_ = length;
    refusedProtocol_ = head[0];
    refusedOpcode_ = head[kOpcodeAt];
    // The packet's bytes from here on: those of the buffer, then those still to come. Bytes
    // after it that are already in the buffer are kept for skipRefused().
    const std::uint64_t total = header.size();
    if (available >= total) {
      begin_ += static_cast<std::size_t>(total);
      refusedSkip_ = 0;
      status_ = FrameStatus::TooLarge;
      return status_;
    }
    refusedSkip_ = total - available;
    return fail(FrameStatus::TooLarge);
  }
  // `length` is at most the cap here, so the sum cannot overflow.
  const auto total = static_cast<std::size_t>(header.size());
  if (available < total) return status_ = FrameStatus::NeedMore;
  packet.protocol = head[0];
  packet.opcode = head[kOpcodeAt];
  packet.payload = std::span<const std::uint8_t>(head + kHeaderSize, length - 1);
  begin_ += total;
  ++packets_;
  return status_ = FrameStatus::Packet;
}

bool FrameReader::skipRefused() noexcept {
  if (status_ != FrameStatus::TooLarge) return false;
  skip_ = refusedSkip_;
  refusedSkip_ = 0;
  status_ = FrameStatus::NeedMore;
  return true;
}

}  // namespace quorvex::ed2k
