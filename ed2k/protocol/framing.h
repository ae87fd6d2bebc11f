// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// ed2k TCP framing: every packet on a client-to-client connection is
//
//   protocol byte (1) | length (4, little endian) | opcode (1) | payload (length - 1)
//
// where the length counts the opcode and the payload. A byte stream may split a packet anywhere
// or carry several in one read; the reader below takes the bytes as they come and hands out
// whole packets. It never allocates from a length field: a packet longer than the caller's cap
// is refused before any of its payload is stored.
#ifndef QUORVEX_ED2K_PROTOCOL_FRAMING_H
#define QUORVEX_ED2K_PROTOCOL_FRAMING_H

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quorvex::ed2k {

// The first byte of every packet.
enum class Protocol : std::uint8_t {
  Ed2k = 0xE3,      // the base protocol: hello, hello answer, chat ...
  Extended = 0xC5,  // the extended protocol: extended info and its answer ...
  Packed = 0xD4,    // an extended packet whose payload is zlib-compressed
};

// Opcodes of the base protocol that a host judges.
enum class Opcode : std::uint8_t {
  Hello = 0x01,        // followed by a hash-size byte (16)
  HelloAnswer = 0x4C,  // the same body without the hash-size byte
  ChatMessage = 0x4E,  // a 16-bit length and the message text
};

// Opcodes of the extended protocol that a host judges.
enum class ExtendedOpcode : std::uint8_t {
  Info = 0x01,
  InfoAnswer = 0x02,
};

// True for the three protocol bytes a clear-text ed2k stream can start a packet with.
constexpr bool isProtocolByte(std::uint8_t byte) noexcept {
  return byte == static_cast<std::uint8_t>(Protocol::Ed2k) || byte == static_cast<std::uint8_t>(Protocol::Extended) ||
         byte == static_cast<std::uint8_t>(Protocol::Packed);
}

// The header in front of every payload: the length is whole after kLengthEnd bytes, and the
// opcode follows it.
inline constexpr std::size_t kLengthEnd = 5;
inline constexpr std::size_t kOpcodeAt = 5;
inline constexpr std::size_t kHeaderSize = kOpcodeAt + 1;

// What the first kLengthEnd bytes of a packet say. Every reader of the header reads it here.
struct PacketHeader {
  std::uint8_t protocol = 0;
  std::uint32_t length = 0;  // opcode and payload
  // The bytes of the whole packet, header included; never overflows.
  constexpr std::uint64_t size() const noexcept { return kLengthEnd + std::uint64_t{length}; }
};

// `head` points to at least kLengthEnd bytes.
constexpr PacketHeader readHeader(const std::uint8_t* head) noexcept {
  return {head[0], static_cast<std::uint32_t>(head[1]) | static_cast<std::uint32_t>(head[2]) << 8 |
                       static_cast<std::uint32_t>(head[3]) << 16 | static_cast<std::uint32_t>(head[4]) << 24};
}

// One whole packet. The payload points into the reader's buffer and stays valid until the next
// call of feed() or next() on that reader.
struct Packet {
  std::uint8_t protocol = 0;
  std::uint8_t opcode = 0;
  std::span<const std::uint8_t> payload;  // the bytes after the opcode

  bool is(Protocol p, Opcode o) const noexcept {
    return protocol == static_cast<std::uint8_t>(p) && opcode == static_cast<std::uint8_t>(o);
  }
  bool is(Protocol p, ExtendedOpcode o) const noexcept {
    return protocol == static_cast<std::uint8_t>(p) && opcode == static_cast<std::uint8_t>(o);
  }
};

enum class FrameStatus : std::uint8_t {
  NeedMore,   // no whole packet yet: feed more bytes
  Packet,     // one packet was handed out
  Malformed,  // a length of 0 (no room for the opcode)
  TooLarge,   // a length above the cap given to the reader (judged once the header is whole)
  NotEd2k,    // a packet starts with a byte that is no protocol byte (an obfuscated stream, or no ed2k)
};

// Splits one direction of a TCP stream into packets.
//
// Once next() has answered Malformed, TooLarge or NotEd2k the stream cannot be framed any
// further: the reader keeps answering the same status and drops whatever it is fed. The bytes it
// holds are at most one partial packet no longer than the cap plus its header, and the last block
// fed.
class FrameReader {
 public:
  // Packets whose length field (opcode and payload) exceeds `maxPacket` are refused.
  static constexpr std::size_t kDefaultMaxPacket = std::size_t{64} << 10;

  explicit FrameReader(std::size_t maxPacket = kDefaultMaxPacket) noexcept : maxPacket_(maxPacket) {}

  // Appends bytes of the stream, in order.
  void feed(std::span<const std::uint8_t> bytes);

  // The next whole packet, if the bytes fed so far hold one.
  FrameStatus next(Packet& packet);

  // The status of the last call of next() (NeedMore before the first).
  FrameStatus status() const noexcept { return status_; }
  // Packets handed out so far.
  std::uint64_t packets() const noexcept { return packets_; }
  // Bytes fed but not yet handed out as part of a packet.
  std::size_t buffered() const noexcept { return buffer_.size() - begin_; }
  // The length field of the packet that was refused as TooLarge or Malformed.
  std::uint32_t refusedLength() const noexcept { return refusedLength_; }
  // The protocol byte and opcode of the packet refused as TooLarge (its header is whole then).
  std::uint8_t refusedProtocol() const noexcept { return refusedProtocol_; }
  std::uint8_t refusedOpcode() const noexcept { return refusedOpcode_; }

  // Right after next() answered TooLarge, and before the next feed(): goes on past the refused
  // packet instead of stopping. Its bytes, those already fed and those still to come, are
  // dropped as they pass, never stored. Answers false (and changes nothing) in any other state.
  bool skipRefused() noexcept;

 private:
  std::size_t maxPacket_;
  std::vector<std::uint8_t> buffer_;
  std::size_t begin_ = 0;  // the first byte not handed out
  FrameStatus status_ = FrameStatus::NeedMore;
  std::uint64_t packets_ = 0;
  std::uint32_t refusedLength_ = 0;
  std::uint8_t refusedProtocol_ = 0;
  std::uint8_t refusedOpcode_ = 0;
  std::uint64_t skip_ = 0;         // bytes of a skipped packet still to come
  std::uint64_t refusedSkip_ = 0;  // what skipRefused() would leave to skip
};

}  // namespace quorvex::ed2k

#endif  // QUORVEX_ED2K_PROTOCOL_FRAMING_H
